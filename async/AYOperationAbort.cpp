// Abort of one operation and the abort event that reaches a running operation on the thread
// that runs it.
#include <vector>

#include "async/AYOperation.h"
#include "async/AYOperationQueue.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "runtime/InterThreadMessaging.h"

namespace {

// Hands the event to the thread that runs the operation; false when no thread runs it.
bool sendToRunningThread(const ZV_AYOperationRef& operation, const ZV_AYEventRef& event) {
    auto thread = operation->operationThread();
    if (!thread) return false;
    try {
        ZV__ay_performSelector(
            operation, "_handleEventRecursively:",
            ZV__ay_Call0([operation, event] { operation->_handleEventRecursively(operation, event); }), thread);
    } catch (const qk::Exception& exception) {
        qk::logf("Could not send %@ to operation %@: %@", event, *operation, exception.description());
    }
    return true;
}

}  // namespace

void ZV_AYOperation::operationHasAborted() {
    if (operationEnded()) return;
    // One abort per launch, however many threads get here at once.
    if (_operationAborted.exchange(true)) return;
    ZV_AYErrorRef error = this->error();
    endOperationWithError(error ? error : ZV_AYAbortError());
}

void ZV_AYOperation::abortOperation() {
    auto& queue = ZV__AYOperationQueue::shared();
    // Before any test, so that every call delays the workers that go to take work.
    queue.recordAbort();
    if (weak_from_this().expired()) return;  // not held by a shared_ptr: never launched with async
    const Ref keep = self();
    TreeLock tree(*this);
    if (operationEnded() || !operationCanAbort()) return;
    {
        // Tested and recorded under the fields async() and syncFor() launch under, so that the
        // launch either sees the record or is seen here.
        std::lock_guard fields(_fields);
        if (_mainOperation.expired()) {
            // No launch the engine can reach: the next launch honours it.
            _abortBeforeLaunch.store(true);
            return;
        }
    }
    // A second abort while the first is under way does nothing.
    if (_abortRequested.exchange(true)) return;
    if (queue.pop(keep)) {
        // Queued or blocked: no worker will take it now; it ends here, without any lock held.
        tree.unlock();
        operationWillAbort();
        operationHasAborted();
        return;
    }
    // Running: the abort event goes to its thread while the tree lock keeps that thread
    // from changing.
    if (sendToRunningThread(keep, _abortEvent())) return;
    tree.unlock();
    _handleEventRecursively(keep, _abortEvent());
}

bool ZV_AYOperation::_endIfAbortedBeforeLaunch() {
    if (!_abortBeforeLaunch.load()) return false;
    if (!operationEnded()) {
        operationWillAbort();
        operationHasAborted();
    }
    return true;
}

void ZV_AYOperation::sendEventToThread(const ZV_AYEventRef& event) {
    const Ref keep = self();
    TreeLock tree(*this);
    if (operationEnded()) return;
    if (sendToRunningThread(keep, event)) return;
    tree.unlock();
    _handleEventRecursively(keep, event);
}

void ZV_AYOperation::_sendEventToThreadLocked(const ZV_AYEventRef& event) {
    const Ref keep = self();
    if (!sendToRunningThread(keep, event)) _handleEventRecursively(keep, event);
}

void ZV_AYOperation::_handleEventRecursively(const Ref& target, const ZV_AYEventRef& event) {
    bool related = false;
    for (auto operation = target; operation; operation = operation->parentOperation()) {
        if (operation.get() == this) {
            related = true;
            break;
        }
    }
    if (!related) return;
    for (auto operation = target; operation; operation = operation->_currentChildOperation()) {
        if (operation->handleEventInThread(event)) return;
    }
}

bool ZV_AYOperation::handleEventInThread(const ZV_AYEventRef& event) {
    if (event != _abortEvent()) return false;
    // The event may arrive after the operation ended by itself: then there is nothing to do.
    if (operationEnded()) return true;
    // The running chain from the receiver down to the deepest running operation.
    std::vector<Ref> chain;
    {
        TreeLock tree(*this);
        for (Ref operation = self(); operation; operation = operation->_currentChildOperation())
            chain.push_back(operation);
    }
    chain.back()->operationWillAbort();
    // The deepest ends with the abort error, then each operation above it up to the receiver:
    // the receiver ends properly (its error, postOperation, its ended notification when it is
    // top-level) instead of being only marked as ended. Ancestors above the receiver follow
    // from the deepest one's run-loop wait.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->operationHasAborted();
    return true;
}
