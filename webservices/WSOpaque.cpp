/*
 * Keeps one process-wide table of runtime classes and implements the counted handles that refer to
 * it by number. A class enters the table when ensureTypeID finds its slot at 0; later calls read
 * the slot without locking. Name and description lookups go from a handle's identifier through
 * runtimeClass, which takes the table's mutex.
 */
#include "webservices/WSOpaque.h"

#include <deque>
#include <mutex>

#include "platform/Format.h"

namespace {

struct Registry {
    std::mutex mutex;
    std::deque<QD_KXRuntimeClass> classes;  // identifier n is classes[n - 1]; entries never move
};

Registry& registry() {
    static auto* instance = new Registry;  // never destroyed: handles may outlive static destruction
    return *instance;
}

}  // namespace

QD_KXRuntimeTypeID QD_CPlusKXObject::ensureTypeID(const QD_KXRuntimeClass& runtimeClass,
                                                  std::atomic<QD_KXRuntimeTypeID>& slot) {
    if (const QD_KXRuntimeTypeID known = slot.load(std::memory_order_acquire)) return known;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Two threads can both read 0 above; the one that waited for the lock must find the other's
    // identifier here, or the class would be appended twice.
    if (const QD_KXRuntimeTypeID known = slot.load(std::memory_order_acquire)) return known;
    r.classes.push_back(runtimeClass);
    // Taken after the append, so the first class gets 1 and 0 stays free for "not registered".
    const auto id = static_cast<QD_KXRuntimeTypeID>(r.classes.size());
    slot.store(id, std::memory_order_release);
    return id;
}

const QD_KXRuntimeClass* QD_CPlusKXObject::runtimeClass(QD_KXRuntimeTypeID typeID) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (typeID == 0 || typeID > r.classes.size()) return nullptr;
    return &r.classes[typeID - 1];
}

std::string_view QD_CPlusKXObject::className() const {
    const QD_KXRuntimeClass* cls = runtimeClass(typeID_);
    return cls ? cls->className : std::string_view();
}

void QD_CPlusKXObject::release() const {
    // fetch_sub returns the count before the drop, so 1 means this was the last reference.
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

std::string QD_CPlusKXObject::copyDebugDescription() const {
    const QD_KXRuntimeClass* cls = runtimeClass(typeID_);
    if (cls && cls->copyDebugDescription) return cls->copyDebugDescription(*this);
    return qk::format("<%@ %p>", std::string(cls ? cls->className : "QD_CPlusKXObject"), static_cast<const void*>(this));
}
