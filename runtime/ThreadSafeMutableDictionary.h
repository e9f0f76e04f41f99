// A dictionary that worker and host threads share. Every single access is atomic under one
// lock; a sequence of accesses is not.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuindleKit/Object.h"
#include "QuindleKit/Value.h"

class ZV_ThreadSafeMutableDictionary : public qk::Object {
public:
    ZV_ThreadSafeMutableDictionary() = default;
    explicit ZV_ThreadSafeMutableDictionary(size_t capacity);  // capacity is only a hint
    static std::shared_ptr<ZV_ThreadSafeMutableDictionary> initWithCapacity(size_t capacity);

    // A copy of the value (containers and objects shared), so it outlives a concurrent removal.
    std::optional<qk::Value> objectForKey(const std::optional<std::string>& key) const;
    // Stores only when both value and key are given; otherwise nothing happens.
    void setObject(const std::optional<qk::Value>& value, const std::optional<std::string>& key);
    // A nil value removes the key.
    void setValue(const std::optional<qk::Value>& value, const std::optional<std::string>& key);
    void removeObjectForKey(const std::optional<std::string>& key);
    // Removes, under one hold of the lock, every entry the test answers true for; the number
    // removed. The test must not call back into this dictionary.
    size_t removeObjectsPassingTest(const std::function<bool(const std::string& key, const qk::Value& value)>& test);
    // A snapshot of the keys, in insertion order, taken under the lock.
    std::vector<std::string> keyEnumerator() const;
    size_t count() const;
    // A snapshot of the whole contents, for callers that expect a plain dictionary.
    qk::Dictionary dictionary() const;

    std::string description() const override;

private:
    mutable std::mutex lock;
    qk::Dictionary realDictionary;
};
