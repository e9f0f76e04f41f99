// The C interface's value objects: a counted handle (QD_CPlusKXObject) holding one qk::Value,
// so that values and web-services handles share one retain/release path. Containers hand out
// borrowed element objects, made on first request and kept as long as the container.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuindleKit/QKValues.h"
#include "QuindleKit/RunLoop.h"
#include "QuindleKit/URL.h"
#include "QuindleKit/Value.h"
#include "webservices/WSOpaque.h"

class QK_ValueBox final : public QD_CPlusKXObject {
public:
    enum class Kind { String, Number, Boolean, Null, Date, Data, Array, Dictionary, URL, Object };

    // A new object holding the value (one reference, the caller's). Booleans and null answer
    // the shared objects, which QK_Release leaves alone.
    static const QK_ValueBox* create(qk::Value value);
    // A shared object that is never freed (constants).
    static const QK_ValueBox* createImmortal(qk::Value value);
    static QK_TypeID typeIDOf(Kind kind);

    // The box behind a reference, or null for null and for web-services handles.
    static const QK_ValueBox* from(QK_TypeRef ref);
    QK_TypeRef ref() const { return static_cast<const QD_CPlusKXObject*>(this); }

    Kind kind() const { return kind_; }
    const qk::Value& value() const { return value_; }
    bool immortal() const { return immortal_; }
    // The URL held (kind URL only).
    std::shared_ptr<const qk::URL> url() const;

    // Borrowed element objects; null past the end.
    const QK_ValueBox* elementAt(size_t index) const;
    const QK_ValueBox* keyAt(size_t index) const;
    const QK_ValueBox* valueAt(size_t index) const;

    QK_ValueBox(qk::Value value, Kind kind, bool immortal)
        : value_(std::move(value)), kind_(kind), immortal_(immortal) {}
    ~QK_ValueBox() override;

private:
    // The object in the slot, made from the value on first request.
    const QK_ValueBox* slot(std::vector<const QK_ValueBox*>& slots, size_t count, size_t index,
                            const qk::Value& value) const;

    const qk::Value value_;
    const Kind kind_;
    const bool immortal_;
    mutable std::mutex mutex_;
    mutable std::vector<const QK_ValueBox*> elements_;  // array elements or dictionary values
    mutable std::vector<const QK_ValueBox*> keys_;
};

// The value of a reference: nullopt for null and for anything that is not a value.
std::optional<qk::Value> QK_valueOf(QK_TypeRef ref);
// Typed views; null for null and for another kind.
const std::string* QK_stringOf(QK_TypeRef ref);
const qk::Dictionary* QK_dictionaryOf(QK_TypeRef ref);
const qk::Array* QK_arrayOf(QK_TypeRef ref);
const qk::Data* QK_dataOf(QK_TypeRef ref);
std::shared_ptr<const qk::URL> QK_urlOf(QK_TypeRef ref);

// A new reference to a new object holding the value (Create rule).
QK_TypeRef QK_createRef(qk::Value value);
template <class Ref>
Ref QK_createTyped(qk::Value value) {
    return static_cast<Ref>(QK_createRef(std::move(value)));
}
// Owns one reference to any object of the C interface.
struct QK_RefReleaser {
    void operator()(const void* ref) const { QK_Release(ref); }
};
using QK_OwnedRef = std::unique_ptr<const void, QK_RefReleaser>;

// The run loop behind a reference of QK_RunLoopGetCurrent.
qk::RunLoopRef QK_runLoopOf(QK_RunLoopRef runLoop);
