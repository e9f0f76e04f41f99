// Receives an operation's notifications in place of the notification centre, on the thread
// that posts them (the worker for an asynchronous launch).
#pragma once

#include <memory>
#include <string>

#include "platform/NotificationCenter.h"

class ZV_AYOperation;

class AYNotificationDelegate {
public:
    virtual ~AYNotificationDelegate() = default;

    // operation:notify: — the notification's object is the operation.
    virtual void operation(const std::shared_ptr<ZV_AYOperation>& operation, const qk::NotificationRef& notify) = 0;
    // False for names the delegate ignores: the operation then does not build them (some, such
    // as a request's per-chunk notification, cost more to build than the work they report).
    virtual bool receivesNotificationNamed(const std::string& name) const {
        (void)name;
        return true;
    }
};
