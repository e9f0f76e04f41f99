#include "platform/UserDefaults.h"

namespace qk {

UserDefaults& UserDefaults::standard() {
    static auto* store = new UserDefaults;  // never destroyed: workers may read it during exit
    return *store;
}

void UserDefaults::set(const std::string& key, Value value) {
    std::lock_guard<std::mutex> guard(mutex_);
    values_.set(key, std::move(value));
}

std::optional<Value> UserDefaults::object(std::string_view key) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (const Value* v = values_.find(key)) return *v;
    return std::nullopt;
}

void UserDefaults::remove(std::string_view key) {
    std::lock_guard<std::mutex> guard(mutex_);
    values_.remove(key);
}

void UserDefaults::removeAll() {
    std::lock_guard<std::mutex> guard(mutex_);
    values_.clear();
}

}  // namespace qk
