// Named notifications, posted synchronously to the observers that match by name and object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuindleKit/Object.h"
#include "QuindleKit/Value.h"

namespace qk {

class Notification : public Object {
public:
    Notification(std::string name, ObjectRef object = nullptr, std::optional<Dictionary> userInfo = std::nullopt)
        : name_(std::move(name)), object_(std::move(object)), userInfo_(std::move(userInfo)) {}
    static std::shared_ptr<Notification> create(std::string name, ObjectRef object = nullptr,
                                                std::optional<Dictionary> userInfo = std::nullopt) {
        return std::make_shared<Notification>(std::move(name), std::move(object), std::move(userInfo));
    }

    const std::string& name() const { return name_; }
    // The notification keeps its object alive.
    const ObjectRef& object() const { return object_; }
    const std::optional<Dictionary>& userInfo() const { return userInfo_; }

    std::string className() const override { return "Notification"; }
    // "Notification <name> object: <object> userInfo: <info>"
    std::string description() const override;

private:
    std::string name_;
    ObjectRef object_;
    std::optional<Dictionary> userInfo_;
};

using NotificationRef = std::shared_ptr<const Notification>;

class NotificationCenter {
public:
    using Observer = std::function<void(const NotificationRef&)>;
    // 0 is never a token.
    using Token = uint64_t;

    // The process-wide centre (never destroyed).
    static NotificationCenter& defaultCenter();

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // name nullopt: any name. object nullptr: any object; otherwise only notifications of
    // that very object (not retained: once it is gone the observer matches nothing).
    Token addObserver(std::optional<std::string> name, const ObjectRef& object, Observer observer);
    // After it returns the observer is not called again, except by a post already calling
    // it on another thread. Unknown tokens are ignored.
    void removeObserver(Token token);

    // Calls every matching observer on the calling thread, in the order they were added,
    // without holding the centre's lock (observers may add, remove and post).
    void post(const NotificationRef& notification);
    void post(std::string name, ObjectRef object = nullptr, std::optional<Dictionary> userInfo = std::nullopt);

    struct Entry;  // implementation only

private:
    std::mutex mutex_;
    Token nextToken_ = 1;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace qk
