#include "platform/NotificationCenter.h"

#include <algorithm>
#include <atomic>

#include "platform/Exception.h"
#include "platform/Format.h"

namespace qk {

std::string Notification::description() const {
    std::string text = format("Notification %s object: %@", name_, object_);
    if (userInfo_) text += " userInfo: " + userInfo_->description();
    return text;
}

struct NotificationCenter::Entry {
    Token token;
    std::optional<std::string> name;
    bool anyObject;
    std::weak_ptr<Object> object;
    Observer observer;
    std::atomic<bool> removed{false};

    bool matches(const Notification& n) const {
        if (name && *name != n.name()) return false;
        if (anyObject) return true;
        // Owner identity, so a new object at a reused address is not taken for the old one.
        const ObjectRef& o = n.object();
        return o && !object.expired() && !object.owner_before(o) && !o.owner_before(object);
    }
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter;  // never destroyed: exiting threads post to it
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::optional<std::string> name, const ObjectRef& object,
                                                          Observer observer) {
    auto entry = std::make_shared<Entry>();
    entry->name = std::move(name);
    entry->anyObject = object == nullptr;
    entry->object = object;
    entry->observer = std::move(observer);
    std::lock_guard<std::mutex> guard(mutex_);
    entry->token = nextToken_++;
    entries_.push_back(entry);
    return entry->token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->token == token; });
    if (it == entries_.end()) return;
    (*it)->removed.store(true, std::memory_order_release);
    entries_.erase(it);
}

void NotificationCenter::post(const NotificationRef& notification) {
    if (!notification) throw InvalidArgumentException("NotificationCenter::post: nil notification");
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& entry : entries_)
            if (entry->matches(*notification)) matching.push_back(entry);
    }
    for (const auto& entry : matching) {
        if (entry->removed.load(std::memory_order_acquire)) continue;
        entry->observer(notification);
    }
}

void NotificationCenter::post(std::string name, ObjectRef object, std::optional<Dictionary> userInfo) {
    post(Notification::create(std::move(name), std::move(object), std::move(userInfo)));
}

}  // namespace qk
