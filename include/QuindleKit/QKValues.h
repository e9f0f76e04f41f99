/* The C interface of the library's values, as the web-services functions take and give them,
 * and of the calling thread's run loop, so that a C host can run the loop its calls are
 * scheduled on.
 *
 * Every value is an opaque, reference-counted, immutable object. Ownership follows two rules:
 * - Create/Copy: a function whose name holds "Create" or "Copy" gives a reference the caller
 *   owns and gives back with QK_Release.
 * - Get: any other function gives a borrowed reference, valid while the object it came from
 *   lives; QK_Retain it to keep it longer.
 * QK_Retain and QK_Release also take the web-services handles (QDWebServices.h). Every
 * function answers NULL (0, false) for a NULL argument or one of the wrong kind.
 *
 * Compiles as C11 and as C++. */
#ifndef QUINDLEKIT_QKVALUES_H
#define QUINDLEKIT_QKVALUES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "QuindleKit/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef const void* QK_TypeRef;
typedef unsigned long QK_TypeID; /* 0: no type */
typedef const void* QK_AllocatorRef; /* reserved: pass NULL */

typedef const struct QK_OpaqueString* QK_StringRef;
typedef const struct QK_OpaqueNumber* QK_NumberRef;
typedef const struct QK_OpaqueBoolean* QK_BooleanRef;
typedef const struct QK_OpaqueNull* QK_NullRef;
typedef const struct QK_OpaqueDate* QK_DateRef;
typedef const struct QK_OpaqueData* QK_DataRef;
typedef const struct QK_OpaqueArray* QK_ArrayRef;
typedef const struct QK_OpaqueDictionary* QK_DictionaryRef;
typedef const struct QK_OpaqueURL* QK_URLRef;
typedef struct QK_OpaqueRunLoop* QK_RunLoopRef;

/* Any object: values and web-services handles. QK_Retain answers its argument. */
QK_EXPORT QK_TypeRef QK_Retain(QK_TypeRef object);
QK_EXPORT void QK_Release(QK_TypeRef object);
QK_EXPORT QK_TypeID QK_GetTypeID(QK_TypeRef object);
/* True for the same object, or two values of the same kind and content (numbers of different
 * kinds are equal when they stand for the same number); false when either is NULL. */
QK_EXPORT bool QK_Equal(QK_TypeRef a, QK_TypeRef b);
/* A text that describes the object, for logs and debugging. */
QK_EXPORT QK_StringRef QK_CopyDescription(QK_TypeRef object);

/* Strings: UTF-8 text; creation refuses bytes that are not UTF-8. */
QK_EXPORT QK_TypeID QK_StringGetTypeID(void);
QK_EXPORT QK_StringRef QK_StringCreateWithUTF8(QK_AllocatorRef allocator, const char* bytes, size_t length);
/* The length in bytes, and the bytes themselves: NUL-terminated, borrowed. */
QK_EXPORT size_t QK_StringGetUTF8Length(QK_StringRef string);
QK_EXPORT const char* QK_StringGetUTF8(QK_StringRef string);

/* Numbers keep their kind: a 32-bit integer stays one through a document and back. */
typedef enum QK_NumberKind {
    QK_NumberKindInt32 = 1,
    QK_NumberKindInt64 = 2,
    QK_NumberKindDouble = 3
} QK_NumberKind;
QK_EXPORT QK_TypeID QK_NumberGetTypeID(void);
QK_EXPORT QK_NumberRef QK_NumberCreateInt32(QK_AllocatorRef allocator, int32_t value);
QK_EXPORT QK_NumberRef QK_NumberCreateInt64(QK_AllocatorRef allocator, int64_t value);
QK_EXPORT QK_NumberRef QK_NumberCreateDouble(QK_AllocatorRef allocator, double value);
QK_EXPORT QK_NumberKind QK_NumberGetKind(QK_NumberRef number); /* 0 for a non-number */
/* False, leaving *value alone, when the number does not fit the type exactly (a fraction, a
 * value out of range). Doubles take any number, the nearest double for a wide integer. */
QK_EXPORT bool QK_NumberGetInt32(QK_NumberRef number, int32_t* value);
QK_EXPORT bool QK_NumberGetInt64(QK_NumberRef number, int64_t* value);
QK_EXPORT bool QK_NumberGetDouble(QK_NumberRef number, double* value);

/* Booleans: the two shared objects, never freed. */
QK_EXPORT extern const QK_BooleanRef QK_BooleanTrue;
QK_EXPORT extern const QK_BooleanRef QK_BooleanFalse;
QK_EXPORT QK_TypeID QK_BooleanGetTypeID(void);
QK_EXPORT bool QK_BooleanGetValue(QK_BooleanRef boolean);

/* The null value (a nil of a document): one shared object, never freed. */
QK_EXPORT extern const QK_NullRef QK_Null;
QK_EXPORT QK_TypeID QK_NullGetTypeID(void);

/* Dates: seconds since 2001-01-01 00:00:00 UTC. */
QK_EXPORT QK_TypeID QK_DateGetTypeID(void);
QK_EXPORT QK_DateRef QK_DateCreate(QK_AllocatorRef allocator, double secondsSince2001);
QK_EXPORT double QK_DateGetAbsoluteTime(QK_DateRef date);

/* Data: bytes, copied on creation. */
QK_EXPORT QK_TypeID QK_DataGetTypeID(void);
QK_EXPORT QK_DataRef QK_DataCreate(QK_AllocatorRef allocator, const uint8_t* bytes, size_t length);
QK_EXPORT size_t QK_DataGetLength(QK_DataRef data);
QK_EXPORT const uint8_t* QK_DataGetBytePtr(QK_DataRef data); /* borrowed */

/* Arrays: made from a C array of values (none NULL; a NULL one fails the creation). The
 * values are taken by content: a later change to a host's own copy does not show. */
QK_EXPORT QK_TypeID QK_ArrayGetTypeID(void);
QK_EXPORT QK_ArrayRef QK_ArrayCreate(QK_AllocatorRef allocator, const QK_TypeRef* values, size_t count);
QK_EXPORT size_t QK_ArrayGetCount(QK_ArrayRef array);
QK_EXPORT QK_TypeRef QK_ArrayGetValueAtIndex(QK_ArrayRef array, size_t index); /* borrowed; NULL past the end */

/* Dictionaries: string keys, kept in the order given; a repeated key keeps its last value. */
QK_EXPORT QK_TypeID QK_DictionaryGetTypeID(void);
QK_EXPORT QK_DictionaryRef QK_DictionaryCreate(QK_AllocatorRef allocator, const QK_StringRef* keys,
                                               const QK_TypeRef* values, size_t count);
QK_EXPORT size_t QK_DictionaryGetCount(QK_DictionaryRef dictionary);
QK_EXPORT QK_TypeRef QK_DictionaryGetValue(QK_DictionaryRef dictionary, QK_StringRef key); /* borrowed */
/* Fills the arrays (either may be NULL), each with room for QK_DictionaryGetCount entries, with
 * borrowed keys and values in the dictionary's order. */
QK_EXPORT void QK_DictionaryGetKeysAndValues(QK_DictionaryRef dictionary, QK_StringRef* keys, QK_TypeRef* values);

/* URLs: NULL when the text is not a URL. */
QK_EXPORT QK_TypeID QK_URLGetTypeID(void);
QK_EXPORT QK_URLRef QK_URLCreateWithString(QK_AllocatorRef allocator, QK_StringRef string);
QK_EXPORT QK_StringRef QK_URLCopyAbsoluteString(QK_URLRef url);

/* The calling thread's run loop (borrowed: it lives as long as the thread), and running it. */
typedef enum QK_RunLoopRunResult {
    QK_RunLoopRunFinished = 1,      /* the mode has nothing scheduled */
    QK_RunLoopRunStopped = 2,       /* QK_RunLoopStop ended the run */
    QK_RunLoopRunTimedOut = 3,      /* the time ran out */
    QK_RunLoopRunHandledSource = 4  /* returnAfterSourceHandled, and a source was handled */
} QK_RunLoopRunResult;
QK_EXPORT extern const QK_StringRef QK_RunLoopDefaultMode;
QK_EXPORT QK_RunLoopRef QK_RunLoopGetCurrent(void);
/* Runs the calling thread's run loop in the mode; 0 when the mode is NULL. */
QK_EXPORT QK_RunLoopRunResult QK_RunLoopRunInMode(QK_StringRef mode, double seconds, bool returnAfterSourceHandled);
/* Ends the innermost run of that run loop; any thread. */
QK_EXPORT void QK_RunLoopStop(QK_RunLoopRef runLoop);

#ifdef __cplusplus
}
#endif

#endif
