/* The C interface of the web-services layer: protocol handlers that write and read XML-RPC
 * documents without any network, and method calls that send one call to a service URL,
 * synchronously or on a run loop. Values are those of QKValues.h and follow its ownership
 * rules; handles are released with QK_Release.
 *
 * Every function that takes a handle does nothing and answers NULL (false) for a NULL handle
 * or a NULL required argument. A handle is used by one thread at a time.
 *
 * Compiles as C11 and as C++. */
#ifndef QUINDLEKIT_QDWEBSERVICES_H
#define QUINDLEKIT_QDWEBSERVICES_H

#include <stdbool.h>
#include <stdint.h>

#include "QuindleKit/Export.h"
#include "QuindleKit/QKValues.h"

#ifdef __cplusplus
#include <atomic>
extern "C" {
#endif

typedef struct QD_OpaqueQD_WSProtocolHandlerRef* QD_WSProtocolHandlerRef;
typedef struct QD_OpaqueQD_WSMethodInvocationRef* QD_WSMethodInvocationRef;
/* An element of a document being read: the library's own tree node, borrowed for the call. */
typedef const void* QD_WSXMLTreeRef;

/* The context record of callbacks and overrides. It is copied when registered, info kept
 * through retain (which answers the info to keep) and let go of through release when the
 * registration ends; either may be NULL. */
typedef struct QD_WSClientContext {
    int32_t version; /* 0 */
    void* info;
    void* (*retain)(void* info);
    void (*release)(void* info);
    /* A new NUL-terminated description, freed by the caller with free(). */
    char* (*copyDescription)(void* info);
} QD_WSClientContext;

/* The result of a method call; the callback owns the dictionary and releases it. */
typedef void (*QD_WSMethodInvocationCallBackProcPtr)(QD_WSMethodInvocationRef invocation, void* info,
                                                     QK_DictionaryRef outRef);
/* Serialization override: the XML text (a new string) that stands for the value inside
 * <value>, or NULL to let the writer go on as without it. */
typedef QK_StringRef (*QD_WSProtocolHandlerSerializationProcPtr)(QD_WSProtocolHandlerRef protocol, QK_TypeRef obj,
                                                                  void* info);
typedef QK_StringRef (*QD_WSMethodInvocationSerializationProcPtr)(QD_WSMethodInvocationRef invocation,
                                                                   QK_TypeRef obj, void* info);
/* Deserialization override: a new value for the element, or NULL to read it as usual. */
typedef QK_TypeRef (*QD_WSProtocolHandlerDeserializationProcPtr)(QD_WSProtocolHandlerRef protocol,
                                                                 QD_WSXMLTreeRef msgRoot,
                                                                 QD_WSXMLTreeRef deserializeRoot, void* info);
typedef QK_TypeRef (*QD_WSMethodInvocationDeserializationProcPtr)(QD_WSMethodInvocationRef invocation,
                                                                  QD_WSXMLTreeRef msgRoot,
                                                                  QD_WSXMLTreeRef deserializeRoot, void* info);

/* Protocol handlers. Create answers NULL for any protocol but the three names below (compared
 * as text). */
QK_EXPORT QK_TypeID QD_WSProtocolHandlerGetTypeID(void);
QK_EXPORT QD_WSProtocolHandlerRef QD_WSProtocolHandlerCreate(QK_AllocatorRef allocator, QK_StringRef protocol);
QK_EXPORT QK_DataRef QD_WSProtocolHandlerCopyRequestDocument(QD_WSProtocolHandlerRef ref, QK_StringRef methodName,
                                                             QK_DictionaryRef methodParams,
                                                             QK_ArrayRef methodParamOrder,
                                                             QK_DictionaryRef methodExtras);
QK_EXPORT QK_DataRef QD_WSProtocolHandlerCopyReplyDocument(QD_WSProtocolHandlerRef ref,
                                                           QK_DictionaryRef methodContext, QK_TypeRef resultValue);
QK_EXPORT QK_DataRef QD_WSProtocolHandlerCopyFaultDocument(QD_WSProtocolHandlerRef ref,
                                                           QK_DictionaryRef methodContext,
                                                           QK_DictionaryRef faultDict);
/* NULL for data that cannot be read as a request. */
QK_EXPORT QK_DictionaryRef QD_WSProtocolHandlerCopyRequestDictionary(QD_WSProtocolHandlerRef ref, QK_DataRef data);
/* A reply that cannot be read gives a fault dictionary. */
QK_EXPORT QK_DictionaryRef QD_WSProtocolHandlerCopyReplyDictionary(QD_WSProtocolHandlerRef ref,
                                                                   QK_StringRef methodName, QK_DataRef data);
QK_EXPORT QK_TypeRef QD_WSProtocolHandlerCopyProperty(QD_WSProtocolHandlerRef ref, QK_StringRef propertyName);
/* A NULL value removes the property. */
QK_EXPORT void QD_WSProtocolHandlerSetProperty(QD_WSProtocolHandlerRef ref, QK_StringRef propertyName,
                                               QK_TypeRef propertyValue);
/* objType: a type identifier of QKValues.h (QK_StringGetTypeID(), ...). */
QK_EXPORT void QD_WSProtocolHandlerSetSerializationOverride(QD_WSProtocolHandlerRef protocol, QK_TypeID objType,
                                                            QD_WSProtocolHandlerSerializationProcPtr serializationProc,
                                                            const QD_WSClientContext* context);
/* typeNamespace and typeName: patterns; NULL, "" and "*" match anything. */
QK_EXPORT void QD_WSProtocolHandlerSetDeserializationOverride(
    QD_WSProtocolHandlerRef protocol, QK_StringRef typeNamespace, QK_StringRef typeName,
    QD_WSProtocolHandlerDeserializationProcPtr deserializationProc, const QD_WSClientContext* context);

/* Method calls. */
QK_EXPORT QK_TypeID QD_WSMethodInvocationGetTypeID(void);
QK_EXPORT QD_WSMethodInvocationRef QD_WSMethodInvocationCreate(QK_URLRef url, QK_StringRef methodName,
                                                               QK_StringRef protocol);
/* From QD_WSMethodInvocationCopySerialization's data; NULL for anything else. */
QK_EXPORT QD_WSMethodInvocationRef QD_QD_WSMethodInvocationCreateFromSerialization(QK_DataRef contract);
QK_EXPORT QK_DataRef QD_WSMethodInvocationCopySerialization(QD_WSMethodInvocationRef invocation);
QK_EXPORT void QD_WSMethodInvocationSetProperty(QD_WSMethodInvocationRef invocation, QK_StringRef propertyName,
                                                QK_TypeRef propertyValue);
QK_EXPORT QK_TypeRef QD_WSMethodInvocationCopyProperty(QD_WSMethodInvocationRef invocation,
                                                       QK_StringRef propertyName);
QK_EXPORT void QD_WSMethodInvocationSetParameters(QD_WSMethodInvocationRef invocation, QK_DictionaryRef parameters,
                                                  QK_ArrayRef parameterOrder);
/* *parameterOrder (when given) is set to NULL first, then to a new copy of the order. */
QK_EXPORT QK_DictionaryRef QD_WSMethodInvocationCopyParameters(QD_WSMethodInvocationRef invocation,
                                                               QK_ArrayRef* parameterOrder);
QK_EXPORT void QD_WSMethodInvocationSetCallBack(QD_WSMethodInvocationRef invocation,
                                                QD_WSMethodInvocationCallBackProcPtr clientCB,
                                                const QD_WSClientContext* context);
QK_EXPORT void QD_WSMethodInvocationAddSerializationOverride(
    QD_WSMethodInvocationRef invocation, QK_TypeID objType,
    QD_WSMethodInvocationSerializationProcPtr serializationProc, const QD_WSClientContext* context);
QK_EXPORT void QD_WSMethodInvocationAddDeserializationOverride(
    QD_WSMethodInvocationRef invocation, QK_StringRef typeNamespace, QK_StringRef typeName,
    QD_WSMethodInvocationDeserializationProcPtr deserializationProc, const QD_WSClientContext* context);
/* The call starts at the next run of that run loop in that mode; its callback runs there. */
QK_EXPORT void QD_WSMethodInvocationScheduleWithRunLoop(QD_WSMethodInvocationRef invocation, QK_RunLoopRef runLoop,
                                                        QK_StringRef runLoopMode);
QK_EXPORT void QD_WSMethodInvocationUnscheduleFromRunLoop(QD_WSMethodInvocationRef invocation,
                                                          QK_RunLoopRef runLoop, QK_StringRef runLoopMode);
/* Performs the call on the calling thread and answers its result; a callback set before is
 * gone afterwards. */
QK_EXPORT QK_DictionaryRef QD_WSMethodInvocationInvoke(QD_WSMethodInvocationRef invocation);
QK_EXPORT bool QD_WSMethodResultIsFault(QK_DictionaryRef methodResult);

/* The library's own sources keep C++ constants of the names below (webservices/WSKeys.h,
 * WSTypes.h, WSDebug.h) and define QD_WS_INTERNAL_NAMES to see the rest of this header only. */
#ifndef QD_WS_INTERNAL_NAMES

/* Web-service type codes (1 null ... 9 dictionary) and QKValues.h type identifiers. */
QK_EXPORT QK_TypeID QD_WSGetKXTypeIDFromQD_WSTypeID(int type);
QK_EXPORT int QD_WSGetQD_WSTypeIDFromKXType(QK_TypeRef object);

/* Protocol names. SOAP handlers and calls are not built yet: Create answers NULL for them. */
QK_EXPORT extern const QK_StringRef QD_kWSXMLRPCProtocol;
QK_EXPORT extern const QK_StringRef QD_kWSSOAP1999Protocol;
QK_EXPORT extern const QK_StringRef QD_kWSSOAP2001Protocol;

/* Reply dictionaries. The fault flag has no constant: test it with QD_WSMethodResultIsFault. */
QK_EXPORT extern const QK_StringRef QD_kWSMethodInvocationResult;
QK_EXPORT extern const QK_StringRef QD_kWSFaultCode;
QK_EXPORT extern const QK_StringRef QD_kWSFaultString;
QK_EXPORT extern const QK_StringRef QD_kWSFaultExtra;
QK_EXPORT extern const QK_StringRef QD_kWSNetworkStreamFaultString;
QK_EXPORT extern const QK_StringRef QD_kWSStreamErrorMessage;
QK_EXPORT extern const QK_StringRef QD_kWSStreamErrorDomain;
QK_EXPORT extern const QK_StringRef QD_kWSStreamErrorError;

/* Transport properties, and result keys of the HTTP exchange. */
QK_EXPORT extern const QK_StringRef QD_kWSHTTPMessage;
QK_EXPORT extern const QK_StringRef QD_kWSHTTPResponseMessage;
QK_EXPORT extern const QK_StringRef QD_kWSPostingMethod;
QK_EXPORT extern const QK_StringRef QD_kWSHTTPVersion;
QK_EXPORT extern const QK_StringRef QD_kWSHTTPFollowsRedirects;
QK_EXPORT extern const QK_StringRef QD_kWSHTTPProxy;
QK_EXPORT extern const QK_StringRef QD_kWSHTTPExtraHeaders;
QK_EXPORT extern const QK_StringRef QD_kWSMethodInvocationTimeoutValue;
QK_EXPORT extern const QK_StringRef QD_kWSDebugOutgoingHeaders;
QK_EXPORT extern const QK_StringRef QD_kWSDebugOutgoingBody;
QK_EXPORT extern const QK_StringRef QD_kWSDebugIncomingHeaders;
QK_EXPORT extern const QK_StringRef QD_kWSDebugIncomingBody;

/* Authentication names: the transport reads none of them. */
QK_EXPORT extern const QK_StringRef QD_kWSAuthInfo;
QK_EXPORT extern const QK_StringRef QD_kWSAuthInfo_user;
QK_EXPORT extern const QK_StringRef QD_kWSAuthInfo_password;
QK_EXPORT extern const QK_StringRef QD_kWSAuthInfo_authScheme;
QK_EXPORT extern const QK_StringRef QD_kWSAuthInfo_forProxy;

/* Records: the member order of a struct, and SOAP record keys. */
QK_EXPORT extern const QK_StringRef QD_kWSRecordParameterOrder;
QK_EXPORT extern const QK_StringRef QD_kWSRecordNamespaceURI;
QK_EXPORT extern const QK_StringRef QD_kWSRecordType;
QK_EXPORT extern const QK_StringRef QD_QD_kWSMethodInvocationResultParameterName;

/* SOAP properties. */
QK_EXPORT extern const QK_StringRef QD_kWSSOAPMessageHeaders;
QK_EXPORT extern const QK_StringRef QD_kWSSOAPMethodNamespaceURI;
QK_EXPORT extern const QK_StringRef QD_kWSSOAPBodyEncodingStyle;
QK_EXPORT extern const QK_StringRef QD_kWSSOAPStyleDoc;
QK_EXPORT extern const QK_StringRef QD_kWSSOAPStyleRPC;

/* SOAP 1.1 envelope and encoding namespaces, and the XML Schema namespaces of 1999 and 2001. */
QK_EXPORT extern const QK_StringRef QD_WS_SOAP_1999_ENVELOPE_NAMESPACE;
QK_EXPORT extern const QK_StringRef QD_WS_SOAP_1999_ENCODING_NAMESPACE;
QK_EXPORT extern const QK_StringRef QD_WS_SOAP_1999_SCHEMA_NAMESPACE;
QK_EXPORT extern const QK_StringRef QD_WS_SOAP_1999_SCHEMA_INSTANCE_NAMESPACE;
QK_EXPORT extern const QK_StringRef QD_WS_SOAP_2001_ENVELOPE_NAMESPACE;
QK_EXPORT extern const QK_StringRef QD_WS_SOAP_2001_ENCODING_NAMESPACE;
QK_EXPORT extern const QK_StringRef QD_WS_SOAP_2001_SCHEMA_NAMESPACE;
QK_EXPORT extern const QK_StringRef QD_WS_SOAP_2001_SCHEMA_INSTANCE_NAMESPACE;

#endif /* QD_WS_INTERNAL_NAMES */

#ifdef __cplusplus
}
#endif

/* Debug switches, 0 or 1, set from the environment ("WSDebug", "WSDebugVerbose") when the first
 * handle is made. */
#ifndef QD_WS_INTERNAL_NAMES
#ifdef __cplusplus
QK_EXPORT extern std::atomic<int32_t> QD_gWSDebug;
QK_EXPORT extern std::atomic<int32_t> QD_gWSDebugVerbose;
#else
QK_EXPORT extern const int32_t QD_gWSDebug;
QK_EXPORT extern const int32_t QD_gWSDebugVerbose;
#endif
#endif

#endif
