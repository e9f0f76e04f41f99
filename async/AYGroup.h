// What a group of operations (a WebDAV session) decides for the worker pool: whether one of
// its operations may start now, and that one has left its worker.
#pragma once

#include <memory>

class ZV_AYOperation;

class AYGroup {
public:
    virtual ~AYGroup() = default;

    // Called with the pool's queue lock held: it must answer from its own state and must not
    // call back into the pool.
    virtual bool operationShouldBeLaunchedNow(const std::shared_ptr<ZV_AYOperation>& operation) = 0;
    // Called on the worker after the operation has ended, without any pool lock held, so it may
    // call ZV_AYOperation::unblockAllOperationsForGroup or endAllPendingOperationsOfGroup.
    virtual void operationHasEnded(const std::shared_ptr<ZV_AYOperation>& operation) = 0;
};
