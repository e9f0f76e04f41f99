// The host's settings store: a process-wide, thread-safe key-value table that the host
// fills through this API and the library reads.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "QuindleKit/Value.h"

namespace qk {

class UserDefaults {
public:
    // The process-wide store; never destroyed, so it can be read during exit.
    static UserDefaults& standard();

    // Stores a copy of the value (a Null value is stored as Null, not removed).
    void set(const std::string& key, Value value);
    // A copy of the stored value, or nullopt when the key holds nothing.
    std::optional<Value> object(std::string_view key) const;
    void remove(std::string_view key);
    void removeAll();

    UserDefaults() = default;
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

private:
    mutable std::mutex mutex_;
    Dictionary values_;
};

}  // namespace qk
