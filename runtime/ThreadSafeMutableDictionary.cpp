#include "runtime/ThreadSafeMutableDictionary.h"

ZV_ThreadSafeMutableDictionary::ZV_ThreadSafeMutableDictionary(size_t) {}

std::shared_ptr<ZV_ThreadSafeMutableDictionary> ZV_ThreadSafeMutableDictionary::initWithCapacity(size_t capacity) {
    return std::make_shared<ZV_ThreadSafeMutableDictionary>(capacity);
}

std::optional<qk::Value> ZV_ThreadSafeMutableDictionary::objectForKey(const std::optional<std::string>& key) const {
    if (!key) return std::nullopt;
    std::lock_guard<std::mutex> guard(lock);
    if (const qk::Value* v = realDictionary.find(*key)) return *v;  // copied before the lock goes
    return std::nullopt;
}

void ZV_ThreadSafeMutableDictionary::setObject(const std::optional<qk::Value>& value,
                                               const std::optional<std::string>& key) {
    if (!value || !key) return;
    qk::Value copy = *value;  // copied outside the lock
    qk::Value replaced;
    std::lock_guard<std::mutex> guard(lock);
    if (qk::Value* existing = realDictionary.find(*key)) {
        // The old value is released after the lock, in case its destructor is expensive.
        replaced = std::move(*existing);
        *existing = std::move(copy);
    } else {
        realDictionary.set(*key, std::move(copy));
    }
}

void ZV_ThreadSafeMutableDictionary::setValue(const std::optional<qk::Value>& value,
                                              const std::optional<std::string>& key) {
    if (!value)
        removeObjectForKey(key);
    else
        setObject(value, key);
}

void ZV_ThreadSafeMutableDictionary::removeObjectForKey(const std::optional<std::string>& key) {
    if (!key) return;
    std::lock_guard<std::mutex> guard(lock);
    realDictionary.remove(*key);
}

size_t ZV_ThreadSafeMutableDictionary::removeObjectsPassingTest(
    const std::function<bool(const std::string& key, const qk::Value& value)>& test) {
    std::lock_guard<std::mutex> guard(lock);
    return realDictionary.removeIf(test);
}

std::vector<std::string> ZV_ThreadSafeMutableDictionary::keyEnumerator() const {
    std::lock_guard<std::mutex> guard(lock);
    return realDictionary.keys();
}

size_t ZV_ThreadSafeMutableDictionary::count() const {
    std::lock_guard<std::mutex> guard(lock);
    return realDictionary.size();
}

qk::Dictionary ZV_ThreadSafeMutableDictionary::dictionary() const {
    std::lock_guard<std::mutex> guard(lock);
    return realDictionary;
}

std::string ZV_ThreadSafeMutableDictionary::description() const { return dictionary().description(); }
