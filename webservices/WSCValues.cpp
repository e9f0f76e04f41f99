/*
 * Gives C hosts counted boxes around qk::Value, with a runtime class for each kind, and the
 * functions that create, read and compare them. Values go in through QK_createRef and come out
 * through QK_valueOf and its typed relatives, which answer null for a null reference or a handle.
 * Create and Copy functions hand the host a reference to release, while Get functions lend
 * something the box owns. Children of containers are boxed on first request and kept by their
 * container. True, false, null and the string constants are immortal boxes built at load time. The
 * run-loop functions use plain loop addresses instead of boxes.
 */
#include "webservices/WSCValues.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "platform/UTF8.h"
#include "QuindleKit/QDWebServices.h"

namespace {

// Pairs a class record with the slot for its type ID, since ensureTypeID needs both.
struct KindClass {
    QD_KXRuntimeClass runtimeClass;
    std::atomic<QD_KXRuntimeTypeID> slot{0};
};

std::string describeBox(const QD_CPlusKXObject& object) {
    const auto& box = static_cast<const QK_ValueBox&>(object);
    // A string describes itself by its bare text; the other kinds use the value's own description.
    if (box.kind() == QK_ValueBox::Kind::String) return box.value().asString();
    return box.value().description();
}

// typeIDOf indexes this table with the numeric value of QK_ValueBox::Kind, so the rows must stay
// in the order of that enum, one for each kind.
KindClass gClasses[] = {
    {{"QK_String", describeBox}}, {{"QK_Number", describeBox}}, {{"QK_Boolean", describeBox}},
    {{"QK_Null", describeBox}},   {{"QK_Date", describeBox}},   {{"QK_Data", describeBox}},
    {{"QK_Array", describeBox}},  {{"QK_Dictionary", describeBox}}, {{"QK_URL", describeBox}},
    {{"QK_Object", describeBox}},
};

// Folds the value's kinds into the kinds a C host sees. Int32, Int64 and Double all become Number,
// and an object counts as URL only if it really holds a qk::URL.
QK_ValueBox::Kind kindOf(const qk::Value& value) {
    using K = qk::Value::Kind;
    switch (value.kind()) {
        case K::Null: return QK_ValueBox::Kind::Null;
        case K::Bool: return QK_ValueBox::Kind::Boolean;
        case K::Int32:
        case K::Int64:
        case K::Double: return QK_ValueBox::Kind::Number;
        case K::String: return QK_ValueBox::Kind::String;
        case K::Data: return QK_ValueBox::Kind::Data;
        case K::Date: return QK_ValueBox::Kind::Date;
        case K::Array: return QK_ValueBox::Kind::Array;
        case K::Dictionary: return QK_ValueBox::Kind::Dictionary;
        case K::Object: return value.objectAs<const qk::URL>() ? QK_ValueBox::Kind::URL : QK_ValueBox::Kind::Object;
    }
    return QK_ValueBox::Kind::Object;
}

const QK_ValueBox* makeBox(qk::Value value, bool immortal) {
    // Read before the call below, whose arguments move the value away; the order in which
    // arguments are evaluated would otherwise decide what kindOf sees.
    const QK_ValueBox::Kind kind = kindOf(value);
    return QD_CPlusKXObject::create<QK_ValueBox>(static_cast<QD_KXRuntimeTypeID>(QK_ValueBox::typeIDOf(kind)),
                                                std::move(value), kind, immortal);
}

// Numbers of different kinds are equal when they stand for the same number; URLs by their text;
// containers element by element under the same rule.
bool sameValue(const qk::Value& a, const qk::Value& b) {
    if (a.isNumber() && b.isNumber()) {
        // Two integers are compared as 64-bit integers, so an Int32 7 equals an Int64 7 and no
        // digits are lost.
        if (a.isInteger() && b.isInteger()) return *a.integerIf() == *b.integerIf();
        if (a.isInteger() != b.isInteger()) {
            // In a mixed pair the double is turned into an integer, not the other way round. A
            // double cannot hold 9007199254740993 and would round it to 9007199254740992, making
            // two different numbers equal.
            const qk::Value& integer = a.isInteger() ? a : b;
            const double d = *(a.isInteger() ? b : a).doubleIf();
            // Converting a double outside the int64 range is undefined, so the range is tested
            // first. The upper bound is excluded because 2 to the power 63 no longer fits. NaN
            // fails the comparison, and trunc rejects fractions: 3.0 can equal 3, but 3.5 cannot.
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d) return false;
            return static_cast<int64_t>(d) == *integer.integerIf();
        }
        return *a.doubleIf() == *b.doubleIf();
    }
    // From here on both sides have the same kind, which is why b can be dereferenced in the
    // branches below without a test.
    if (a.kind() != b.kind()) return false;
    if (const qk::Array* x = a.arrayIf()) {
        const qk::Array& y = *b.arrayIf();
        if (x->size() != y.size()) return false;
        for (size_t i = 0; i < x->size(); ++i)
            if (!sameValue((*x)[i], y[i])) return false;
        return true;
    }
    if (const qk::Dictionary* x = a.dictionaryIf()) {
        const qk::Dictionary& y = *b.dictionaryIf();
        // With equal sizes it is enough to find each key of one side in the other; the position of
        // an entry plays no part.
        if (x->size() != y.size()) return false;
        for (const auto& [key, value] : *x) {
            const qk::Value* theirs = y.find(key);
            if (!theirs || !sameValue(value, *theirs)) return false;
        }
        return true;
    }
    if (a.isObject()) {
        auto x = a.objectAs<const qk::URL>();
        auto y = b.objectAs<const qk::URL>();
        // Objects that are not both URLs are equal only when they are the same object.
        if (x && y) return *x == *y;
        return a.objectIf() == b.objectIf();
    }
    return a == b;
}

}  // namespace

QK_TypeID QK_ValueBox::typeIDOf(Kind kind) {
    // The cast relies on the table having a row for each kind; there is no range check.
    KindClass& c = gClasses[static_cast<size_t>(kind)];
    return QD_CPlusKXObject::ensureTypeID(c.runtimeClass, c.slot);
}

// Booleans and null are answered with the shared constants, so no new box is made for them and
// hosts can compare those references by address. Other values get a new box that the caller must
// release.
const QK_ValueBox* QK_ValueBox::create(qk::Value value) {
    if (const bool* b = value.boolIf()) return QK_ValueBox::from(*b ? QK_BooleanTrue : QK_BooleanFalse);
    if (value.isNull()) return QK_ValueBox::from(QK_Null);
    return makeBox(std::move(value), false);
}

// Skips the shortcut in create, because the boolean and null constants are themselves made here
// and cannot be looked up before they exist.
const QK_ValueBox* QK_ValueBox::createImmortal(qk::Value value) { return makeBox(std::move(value), true); }

// The reference must point to a living QD_CPlusKXObject, as dynamic_cast reads its type
// information. Null stays null, and a protocol handler or method call handle, which is counted but
// no value box, gives null.
const QK_ValueBox* QK_ValueBox::from(QK_TypeRef ref) {
    return dynamic_cast<const QK_ValueBox*>(static_cast<const QD_CPlusKXObject*>(ref));
}

std::shared_ptr<const qk::URL> QK_ValueBox::url() const { return value_.objectAs<const qk::URL>(); }

// Drops the one reference held on each child box. Slots that were not asked for are still null,
// which QK_Release ignores, as it does the immortal boolean and null boxes.
QK_ValueBox::~QK_ValueBox() {
    for (const QK_ValueBox* box : elements_) QK_Release(box ? box->ref() : nullptr);
    for (const QK_ValueBox* box : keys_) QK_Release(box ? box->ref() : nullptr);
}

// Boxes a child on first request and answers the same box afterwards, so repeated Get calls give
// the host a stable pointer. The reference stays with this container.
const QK_ValueBox* QK_ValueBox::slot(std::vector<const QK_ValueBox*>& slots, size_t count, size_t index,
                                     const qk::Value& value) const {
    // Filling a slot changes the box even though the method is const; the lock keeps two threads
    // from boxing the same child twice or resizing the vector under each other.
    std::lock_guard<std::mutex> lock(mutex_);
    // The callers pass the container's own size, so the vector is sized on the first request and
    // filled slots are not thrown away later.
    if (slots.size() != count) slots.assign(count, nullptr);
    if (!slots[index]) slots[index] = create(value);
    return slots[index];
}

const QK_ValueBox* QK_ValueBox::elementAt(size_t index) const {
    const qk::Array* array = value_.arrayIf();
    // Tested before slot is called, because slot itself uses the index unchecked.
    if (!array || index >= array->size()) return nullptr;
    return slot(elements_, array->size(), index, (*array)[index]);
}

const QK_ValueBox* QK_ValueBox::keyAt(size_t index) const {
    const qk::Dictionary* dictionary = value_.dictionaryIf();
    if (!dictionary || index >= dictionary->size()) return nullptr;
    // Entries are addressed by position, so keyAt(i) and valueAt(i) belong to the same entry.
    const auto& entry = *(dictionary->begin() + static_cast<std::ptrdiff_t>(index));
    return slot(keys_, dictionary->size(), index, qk::Value(entry.first));
}

const QK_ValueBox* QK_ValueBox::valueAt(size_t index) const {
    const qk::Dictionary* dictionary = value_.dictionaryIf();
    if (!dictionary || index >= dictionary->size()) return nullptr;
    const auto& entry = *(dictionary->begin() + static_cast<std::ptrdiff_t>(index));
    // Dictionary values use elements_, the same vector arrays use. A box holds only one kind of
    // value, so the two uses cannot meet.
    return slot(elements_, dictionary->size(), index, entry.second);
}

// nullopt means the reference was null or no value box. A box holding the null value gives a value
// that is null, and callers depend on that difference.
std::optional<qk::Value> QK_valueOf(QK_TypeRef ref) {
    const QK_ValueBox* box = QK_ValueBox::from(ref);
    if (!box) return std::nullopt;
    return box->value();
}

// The pointer leads into the box without a copy, so it is valid only while the caller keeps the
// reference alive. The dictionary, array and data versions below work the same way.
const std::string* QK_stringOf(QK_TypeRef ref) {
    const QK_ValueBox* box = QK_ValueBox::from(ref);
    return box ? box->value().stringIf() : nullptr;
}
const qk::Dictionary* QK_dictionaryOf(QK_TypeRef ref) {
    const QK_ValueBox* box = QK_ValueBox::from(ref);
    return box ? box->value().dictionaryIf() : nullptr;
}
const qk::Array* QK_arrayOf(QK_TypeRef ref) {
    const QK_ValueBox* box = QK_ValueBox::from(ref);
    return box ? box->value().arrayIf() : nullptr;
}
const qk::Data* QK_dataOf(QK_TypeRef ref) {
    const QK_ValueBox* box = QK_ValueBox::from(ref);
    return box ? box->value().dataIf() : nullptr;
}
std::shared_ptr<const qk::URL> QK_urlOf(QK_TypeRef ref) {
    const QK_ValueBox* box = QK_ValueBox::from(ref);
    // Unlike its neighbours this shares ownership, so the URL can outlive the box.
    return box ? box->url() : nullptr;
}

// The caller owns the result and releases it. For booleans and null that release has no effect, so
// callers need not treat them differently.
QK_TypeRef QK_createRef(qk::Value value) { return QK_ValueBox::create(std::move(value))->ref(); }

// ---- the exported functions ----

template <class Ref>
static Ref typed(const QK_ValueBox* box) {
    return box ? static_cast<Ref>(box->ref()) : nullptr;
}

// Checks the kind once, so the callers below can dereference the matching accessor without another
// test.
static const QK_ValueBox* boxOfKind(QK_TypeRef ref, QK_ValueBox::Kind kind) {
    const QK_ValueBox* box = QK_ValueBox::from(ref);
    return box && box->kind() == kind ? box : nullptr;
}

extern "C" {

// Set up at load time, after gClasses, which stands earlier in this file and is needed to obtain
// the type IDs. They are built with createImmortal because create would read these very constants.
const QK_BooleanRef QK_BooleanTrue = typed<QK_BooleanRef>(QK_ValueBox::createImmortal(qk::Value(true)));
const QK_BooleanRef QK_BooleanFalse = typed<QK_BooleanRef>(QK_ValueBox::createImmortal(qk::Value(false)));
const QK_NullRef QK_Null = typed<QK_NullRef>(QK_ValueBox::createImmortal(qk::Value()));

QK_TypeRef QK_Retain(QK_TypeRef object) {
    if (object) static_cast<const QD_CPlusKXObject*>(object)->retain();
    return object;
}

void QK_Release(QK_TypeRef object) {
    if (!object) return;
    const auto* counted = static_cast<const QD_CPlusKXObject*>(object);
    // Immortal boxes leave before the count is touched, so a host that releases QK_Null too often
    // cannot destroy it. Handles are no value boxes and go on to the normal release.
    if (const auto* box = dynamic_cast<const QK_ValueBox*>(counted); box && box->immortal()) return;
    counted->release();
}

QK_TypeID QK_GetTypeID(QK_TypeRef object) {
    return object ? static_cast<const QD_CPlusKXObject*>(object)->typeID() : 0;
}

bool QK_Equal(QK_TypeRef a, QK_TypeRef b) {
    // Null equals nothing, not even another null.
    if (!a || !b) return false;
    // The same reference is equal without a look inside, so a box holding NaN equals itself
    // although two separate NaN boxes differ. Handles, which have no value to compare, can be
    // equal only here.
    if (a == b) return true;
    const QK_ValueBox* x = QK_ValueBox::from(a);
    const QK_ValueBox* y = QK_ValueBox::from(b);
    return x && y && sameValue(x->value(), y->value());
}

QK_StringRef QK_CopyDescription(QK_TypeRef object) {
    if (!object) return nullptr;
    return QK_createTyped<QK_StringRef>(static_cast<const QD_CPlusKXObject*>(object)->copyDebugDescription());
}

QK_TypeID QK_StringGetTypeID(void) { return QK_ValueBox::typeIDOf(QK_ValueBox::Kind::String); }

QK_StringRef QK_StringCreateWithUTF8(QK_AllocatorRef, const char* bytes, size_t length) {
    // A null pointer is accepted with length 0 and gives an empty string; with any other length
    // there is nothing to read.
    if (!bytes && length) return nullptr;
    // The length counts bytes and no terminating zero is needed. Text that is not valid UTF-8 is
    // refused below, not repaired.
    std::string_view text(bytes ? bytes : "", length);
    if (!qk::isValidUTF8(text)) return nullptr;
    return QK_createTyped<QK_StringRef>(std::string(text));
}

size_t QK_StringGetUTF8Length(QK_StringRef string) {
    const std::string* s = QK_stringOf(string);
    // Counts bytes, not characters: a string of one "é" in its two-byte form answers 2. Zero
    // stands for an empty string as well as for a reference that is no string.
    return s ? s->size() : 0;
}

const char* QK_StringGetUTF8(QK_StringRef string) {
    const std::string* s = QK_stringOf(string);
    // Lent by the box and ended by a zero byte. Text with zero bytes inside needs the length from
    // QK_StringGetUTF8Length.
    return s ? s->c_str() : nullptr;
}

QK_TypeID QK_NumberGetTypeID(void) { return QK_ValueBox::typeIDOf(QK_ValueBox::Kind::Number); }
// The width is kept with the value, so QK_NumberGetKind can later tell an Int32 from an Int64 of
// the same number.
QK_NumberRef QK_NumberCreateInt32(QK_AllocatorRef, int32_t value) {
    return QK_createTyped<QK_NumberRef>(qk::Value::int32(value));
}
QK_NumberRef QK_NumberCreateInt64(QK_AllocatorRef, int64_t value) {
    return QK_createTyped<QK_NumberRef>(qk::Value::int64(value));
}
QK_NumberRef QK_NumberCreateDouble(QK_AllocatorRef, double value) { return QK_createTyped<QK_NumberRef>(value); }

QK_NumberKind QK_NumberGetKind(QK_NumberRef number) {
    const QK_ValueBox* box = boxOfKind(number, QK_ValueBox::Kind::Number);
    // Zero is the answer for a reference that is no number.
    if (!box) return static_cast<QK_NumberKind>(0);
    switch (box->value().kind()) {
        case qk::Value::Kind::Int32: return QK_NumberKindInt32;
        case qk::Value::Kind::Int64: return QK_NumberKindInt64;
        default: return QK_NumberKindDouble;
    }
}

// Converts only when nothing is lost: a double 3.0 gives 3, while 3.5, 1e19 and NaN answer false.
// The target is not written on failure.
bool QK_NumberGetInt64(QK_NumberRef number, int64_t* value) {
    const QK_ValueBox* box = boxOfKind(number, QK_ValueBox::Kind::Number);
    if (!box || !value) return false;
    if (box->value().isInteger()) {
        *value = *box->value().integerIf();
        return true;
    }
    const double d = *box->value().doubleIf();
    // Same bounds as in sameValue, tested before the cast because a double out of range has no
    // defined conversion.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d) return false;
    *value = static_cast<int64_t>(d);
    return true;
}

bool QK_NumberGetInt32(QK_NumberRef number, int32_t* value) {
    int64_t wide = 0;
    if (!value || !QK_NumberGetInt64(number, &wide)) return false;
    // Going through 64 bits first lets one test serve integers and doubles: 2147483647 passes,
    // 2147483648 does not. As above, the target stays untouched on failure.
    if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) return false;
    *value = static_cast<int32_t>(wide);
    return true;
}

// Accepts integers too, but a large Int64 may be rounded, since a double holds whole numbers
// exactly only up to 9007199254740992.
bool QK_NumberGetDouble(QK_NumberRef number, double* value) {
    const QK_ValueBox* box = boxOfKind(number, QK_ValueBox::Kind::Number);
    if (!box || !value) return false;
    *value = *box->value().doubleIf();
    return true;
}

QK_TypeID QK_BooleanGetTypeID(void) { return QK_ValueBox::typeIDOf(QK_ValueBox::Kind::Boolean); }
bool QK_BooleanGetValue(QK_BooleanRef boolean) {
    const QK_ValueBox* box = boxOfKind(boolean, QK_ValueBox::Kind::Boolean);
    // A box of another kind, such as a Number 1, answers false; there is no conversion to boolean.
    return box && *box->value().boolIf();
}

QK_TypeID QK_NullGetTypeID(void) { return QK_ValueBox::typeIDOf(QK_ValueBox::Kind::Null); }

QK_TypeID QK_DateGetTypeID(void) { return QK_ValueBox::typeIDOf(QK_ValueBox::Kind::Date); }
QK_DateRef QK_DateCreate(QK_AllocatorRef, double secondsSince2001) {
    return QK_createTyped<QK_DateRef>(qk::Date(secondsSince2001));
}
double QK_DateGetAbsoluteTime(QK_DateRef date) {
    const QK_ValueBox* box = boxOfKind(date, QK_ValueBox::Kind::Date);
    // 0.0 is also a real moment, the reference date itself, so a host that is unsure of the kind
    // has to check QK_GetTypeID first.
    return box ? box->value().dateIf()->timeIntervalSinceReferenceDate() : 0.0;
}

QK_TypeID QK_DataGetTypeID(void) { return QK_ValueBox::typeIDOf(QK_ValueBox::Kind::Data); }
QK_DataRef QK_DataCreate(QK_AllocatorRef, const uint8_t* bytes, size_t length) {
    if (!bytes && length) return nullptr;
    // Empty data may come with a null pointer; the literal then gives the constructor a pointer
    // that is not null.
    return QK_createTyped<QK_DataRef>(qk::Data(bytes ? bytes : reinterpret_cast<const uint8_t*>(""), length));
}
size_t QK_DataGetLength(QK_DataRef data) {
    const qk::Data* d = QK_dataOf(data);
    return d ? static_cast<size_t>(d->length()) : 0;
}
const uint8_t* QK_DataGetBytePtr(QK_DataRef data) {
    const qk::Data* d = QK_dataOf(data);
    // Lent by the data object, so it must not be used after the host's last reference is released.
    return d ? d->bytes() : nullptr;
}

QK_TypeID QK_ArrayGetTypeID(void) { return QK_ValueBox::typeIDOf(QK_ValueBox::Kind::Array); }
QK_ArrayRef QK_ArrayCreate(QK_AllocatorRef, const QK_TypeRef* values, size_t count) {
    if (!values && count) return nullptr;
    qk::Array array;
    array.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::optional<qk::Value> value = QK_valueOf(values[i]);
        // One null reference or handle among the elements makes the whole creation fail. To store
        // a null, the host passes QK_Null.
        if (!value) return nullptr;
        // The array takes values, not references. The host keeps its own references, and
        // QK_ArrayGetValueAtIndex may answer a different box with an equal value.
        array.push_back(std::move(*value));
    }
    return QK_createTyped<QK_ArrayRef>(std::move(array));
}
size_t QK_ArrayGetCount(QK_ArrayRef array) {
    const qk::Array* a = QK_arrayOf(array);
    return a ? a->size() : 0;
}
QK_TypeRef QK_ArrayGetValueAtIndex(QK_ArrayRef array, size_t index) {
    const QK_ValueBox* box = boxOfKind(array, QK_ValueBox::Kind::Array);
    const QK_ValueBox* element = box ? box->elementAt(index) : nullptr;
    // The element is lent by the array; a host that needs it longer than the array must retain it.
    // An index past the end answers null.
    return element ? element->ref() : nullptr;
}

QK_TypeID QK_DictionaryGetTypeID(void) { return QK_ValueBox::typeIDOf(QK_ValueBox::Kind::Dictionary); }
QK_DictionaryRef QK_DictionaryCreate(QK_AllocatorRef, const QK_StringRef* keys, const QK_TypeRef* values,
                                     size_t count) {
    if ((!keys || !values) && count) return nullptr;
    qk::Dictionary dictionary;
    for (size_t i = 0; i < count; ++i) {
        const std::string* key = QK_stringOf(keys[i]);
        std::optional<qk::Value> value = QK_valueOf(values[i]);
        // Each key must be a string and each value a value box; otherwise the entries gathered so
        // far are dropped and null is answered.
        if (!key || !value) return nullptr;
        dictionary.set(*key, std::move(*value));
    }
    return QK_createTyped<QK_DictionaryRef>(std::move(dictionary));
}
size_t QK_DictionaryGetCount(QK_DictionaryRef dictionary) {
    const qk::Dictionary* d = QK_dictionaryOf(dictionary);
    return d ? d->size() : 0;
}
QK_TypeRef QK_DictionaryGetValue(QK_DictionaryRef dictionary, QK_StringRef key) {
    const QK_ValueBox* box = boxOfKind(dictionary, QK_ValueBox::Kind::Dictionary);
    const std::string* k = QK_stringOf(key);
    if (!box || !k) return nullptr;
    const qk::Dictionary& entries = *box->value().dictionaryIf();
    // position answers an index outside the entries for an unknown key, which the next line turns
    // into null. Inside the range valueAt cannot be null for a dictionary, so ref() needs no test.
    const size_t index = entries.position(*k);
    return index < entries.size() ? box->valueAt(index)->ref() : nullptr;
}
// The host supplies arrays with room for QK_DictionaryGetCount entries, or null for the side it
// does not want. keys[i] and values[i] belong together, and the references stay owned by the
// dictionary.
void QK_DictionaryGetKeysAndValues(QK_DictionaryRef dictionary, QK_StringRef* keys, QK_TypeRef* values) {
    const QK_ValueBox* box = boxOfKind(dictionary, QK_ValueBox::Kind::Dictionary);
    if (!box) return;
    const size_t count = box->value().dictionaryIf()->size();
    for (size_t i = 0; i < count; ++i) {
        if (keys) keys[i] = static_cast<QK_StringRef>(box->keyAt(i)->ref());
        if (values) values[i] = box->valueAt(i)->ref();
    }
}

QK_TypeID QK_URLGetTypeID(void) { return QK_ValueBox::typeIDOf(QK_ValueBox::Kind::URL); }
QK_URLRef QK_URLCreateWithString(QK_AllocatorRef, QK_StringRef string) {
    const std::string* text = QK_stringOf(string);
    if (!text) return nullptr;
    std::shared_ptr<qk::URL> url = qk::URL::URLWithString(*text);
    // Text that cannot be read as a URL answers null.
    if (!url) return nullptr;
    return QK_createTyped<QK_URLRef>(qk::Value(std::move(url)));
}
QK_StringRef QK_URLCopyAbsoluteString(QK_URLRef url) {
    std::shared_ptr<const qk::URL> u = QK_urlOf(url);
    return u ? QK_createTyped<QK_StringRef>(u->absoluteString()) : nullptr;
}

}  // extern "C"

// ---- the calling thread's run loop ----

qk::RunLoopRef QK_runLoopOf(QK_RunLoopRef runLoop) {
    // A run-loop reference is the address of the RunLoop itself, not a counted box, so it must not
    // be given to QK_Retain, QK_Release or QK_GetTypeID.
    if (!runLoop) return nullptr;
    auto* loop = reinterpret_cast<qk::RunLoop*>(runLoop);
    // Turns the bare address back into shared ownership. That works only while some shared_ptr
    // still owns the loop; otherwise shared_from_this throws.
    return std::static_pointer_cast<qk::RunLoop>(loop->shared_from_this());
}

extern "C" {

// RunLoop::kDefaultMode's text (that reference is set up at load time too, in no set order).
const QK_StringRef QK_RunLoopDefaultMode =
    typed<QK_StringRef>(QK_ValueBox::createImmortal(qk::Value("QKRunLoopDefaultMode")));

// Hands out the bare address and adds no ownership, so the host must not use it after the loop is
// gone.
QK_RunLoopRef QK_RunLoopGetCurrent(void) { return reinterpret_cast<QK_RunLoopRef>(qk::RunLoop::current().get()); }

QK_RunLoopRunResult QK_RunLoopRunInMode(QK_StringRef mode, double seconds, bool returnAfterSourceHandled) {
    const std::string* name = QK_stringOf(mode);
    // Without a mode string the loop is not run and the result is 0.
    if (!name) return static_cast<QK_RunLoopRunResult>(0);
    return static_cast<QK_RunLoopRunResult>(qk::RunLoop::current()->runMode(*name, seconds, returnAfterSourceHandled));
}

void QK_RunLoopStop(QK_RunLoopRef runLoop) {
    if (runLoop) reinterpret_cast<qk::RunLoop*>(runLoop)->stop();
}

}  // extern "C"

// ---- the web-services constants and type codes ----
// Defined here, away from the library's own C++ constants of the same names (WSKeys.h, WSTypes.h).

static QK_StringRef constantString(const char* text) {
    // Immortal, so a host that releases a constant by mistake does no harm to later users.
    return typed<QK_StringRef>(QK_ValueBox::createImmortal(qk::Value(text)));
}

extern "C" {

// The inverse of QD_WSGetQD_WSTypeIDFromKXType, and the numbers in both must agree. Codes 3 and 4
// share the Number type, so the way back from a type alone is not unique. An unknown code answers
// 0.
QK_TypeID QD_WSGetKXTypeIDFromQD_WSTypeID(int type) {
    using K = QK_ValueBox::Kind;
    switch (type) {
        case 1: return QK_ValueBox::typeIDOf(K::Null);
        case 2: return QK_ValueBox::typeIDOf(K::Boolean);
        case 3:
        case 4: return QK_ValueBox::typeIDOf(K::Number);
        case 5: return QK_ValueBox::typeIDOf(K::String);
        case 6: return QK_ValueBox::typeIDOf(K::Date);
        case 7: return QK_ValueBox::typeIDOf(K::Data);
        case 8: return QK_ValueBox::typeIDOf(K::Array);
        case 9: return QK_ValueBox::typeIDOf(K::Dictionary);
        default: return 0;
    }
}

// Takes an object, not a type ID, because a number's code depends on its value: an Int64 7 gives 3
// and a double 7.0 gives 4. URLs, other objects and handles have no code and give 0.
int QD_WSGetQD_WSTypeIDFromKXType(QK_TypeRef object) {
    const QK_ValueBox* box = QK_ValueBox::from(object);
    if (!box) return 0;
    using K = QK_ValueBox::Kind;
    switch (box->kind()) {
        case K::Null: return 1;
        case K::Boolean: return 2;
        case K::Number: return box->value().isInteger() ? 3 : 4;
        case K::String: return 5;
        case K::Date: return 6;
        case K::Data: return 7;
        case K::Array: return 8;
        case K::Dictionary: return 9;
        default: return 0;
    }
}

// The three protocol names must match the texts that protocolOf in WSCInterface.cpp compares with,
// or creating a handler or call with the constant would answer null.
const QK_StringRef QD_kWSXMLRPCProtocol = constantString("XML-RPC");
const QK_StringRef QD_kWSSOAP1999Protocol = constantString("SOAP-1999");
const QK_StringRef QD_kWSSOAP2001Protocol = constantString("SOAP-2001");
const QK_StringRef QD_kWSMethodInvocationResult = constantString("/Result");
const QK_StringRef QD_kWSFaultCode = constantString("/FaultCode");
const QK_StringRef QD_kWSFaultString = constantString("/FaultString");
const QK_StringRef QD_kWSFaultExtra = constantString("/FaultExtra");
const QK_StringRef QD_kWSNetworkStreamFaultString = constantString("/KXStreamFault");
const QK_StringRef QD_kWSStreamErrorMessage = constantString("msg");
const QK_StringRef QD_kWSStreamErrorDomain = constantString("domain");
const QK_StringRef QD_kWSStreamErrorError = constantString("error");
const QK_StringRef QD_kWSHTTPMessage = constantString("/QD_kWSHTTPMessage");
const QK_StringRef QD_kWSHTTPResponseMessage = constantString("/QD_kWSHTTPResponseMessage");
const QK_StringRef QD_kWSPostingMethod = constantString("/WSPostingMethod");
const QK_StringRef QD_kWSHTTPVersion = constantString("/WSHTTPVersion");
const QK_StringRef QD_kWSHTTPFollowsRedirects = constantString("/WSHTTPFollowsRedirects");
const QK_StringRef QD_kWSHTTPProxy = constantString("/WSHTTPProxy");
const QK_StringRef QD_kWSHTTPExtraHeaders = constantString("/WSHTTPExtraHeaders");
const QK_StringRef QD_kWSMethodInvocationTimeoutValue = constantString("QD_kWSMethodInvocationTimeoutValue");
const QK_StringRef QD_kWSDebugOutgoingHeaders = constantString("/WSDebugOutHeaders");
const QK_StringRef QD_kWSDebugOutgoingBody = constantString("/WSDebugOutBody");
const QK_StringRef QD_kWSDebugIncomingHeaders = constantString("/WSDebugInHeaders");
const QK_StringRef QD_kWSDebugIncomingBody = constantString("/WSDebugInBody");
const QK_StringRef QD_kWSAuthInfo = constantString("/WSHTTPAuthInfo");
const QK_StringRef QD_kWSAuthInfo_user = constantString("username");
const QK_StringRef QD_kWSAuthInfo_password = constantString("password");
const QK_StringRef QD_kWSAuthInfo_authScheme = constantString("authScheme");
const QK_StringRef QD_kWSAuthInfo_forProxy = constantString("forProxy");
const QK_StringRef QD_kWSRecordParameterOrder = constantString("/WSRecordParamOrder");
const QK_StringRef QD_kWSRecordNamespaceURI = constantString("/WSRecordNamespaceURI");
const QK_StringRef QD_kWSRecordType = constantString("/WSRecordType");
const QK_StringRef QD_QD_kWSMethodInvocationResultParameterName = constantString("/WSResultParamName");
const QK_StringRef QD_kWSSOAPMessageHeaders = constantString("/WSHTTPMessageHeaders");
const QK_StringRef QD_kWSSOAPMethodNamespaceURI = constantString("/WSSOAPMethodNamespaceURI");
const QK_StringRef QD_kWSSOAPBodyEncodingStyle = constantString("/WSSOAPBodyEncodingStyle");
const QK_StringRef QD_kWSSOAPStyleDoc = constantString("doc");
const QK_StringRef QD_kWSSOAPStyleRPC = constantString("rpc");
const QK_StringRef QD_WS_SOAP_1999_ENVELOPE_NAMESPACE = constantString("http://schemas.xmlsoap.org/soap/envelope/");
const QK_StringRef QD_WS_SOAP_1999_ENCODING_NAMESPACE = constantString("http://schemas.xmlsoap.org/soap/encoding/");
const QK_StringRef QD_WS_SOAP_1999_SCHEMA_NAMESPACE = constantString("http://www.w3.org/1999/XMLSchema");
const QK_StringRef QD_WS_SOAP_1999_SCHEMA_INSTANCE_NAMESPACE =
    constantString("http://www.w3.org/1999/XMLSchema-instance");
const QK_StringRef QD_WS_SOAP_2001_ENVELOPE_NAMESPACE = constantString("http://schemas.xmlsoap.org/soap/envelope/");
const QK_StringRef QD_WS_SOAP_2001_ENCODING_NAMESPACE = constantString("http://schemas.xmlsoap.org/soap/encoding/");
const QK_StringRef QD_WS_SOAP_2001_SCHEMA_NAMESPACE = constantString("http://www.w3.org/2001/XMLSchema");
const QK_StringRef QD_WS_SOAP_2001_SCHEMA_INSTANCE_NAMESPACE =
    constantString("http://www.w3.org/2001/XMLSchema-instance");

}  // extern "C"
