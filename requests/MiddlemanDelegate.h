// The listener a transaction installs as its request's notification delegate. It turns the
// request's mark and end notifications into transaction steps on the thread that posts them
// (the worker for an asynchronous launch): started, the asynchronous pre-handler at the launch
// mark, and at the end the post-handler, the finish and the message to the creating thread.
#pragma once

#include <memory>
#include <mutex>

#include "async/AYNotificationDelegate.h"
#include "QuindleKit/Object.h"

class ZV_ZVTransaction;

class ZV_MiddlemanDelegate : public qk::Object, public AYNotificationDelegate {
public:
    ZV_MiddlemanDelegate() = default;

    // Not retained: the transaction owns its middleman.
    std::shared_ptr<ZV_ZVTransaction> _transaction() const;
    void _setTransaction(const std::shared_ptr<ZV_ZVTransaction>& transaction, uint64_t generation);

    void operation(const std::shared_ptr<ZV_AYOperation>& operation, const qk::NotificationRef& notify) override;
    // Only the marks and the end: the transaction acts on nothing else.
    bool receivesNotificationNamed(const std::string& name) const override;

    std::string className() const override { return "MiddlemanDelegate"; }

private:
    mutable std::mutex _fields;
    std::weak_ptr<ZV_ZVTransaction> _my_transaction;
    uint64_t _generation = 0;  // the run of the transaction this middleman serves
    std::mutex _preHandlerLock;
    bool _performedPreHandler = false;  // under _preHandlerLock
};
