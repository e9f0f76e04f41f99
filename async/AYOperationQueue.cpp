#include "async/AYOperationQueue.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "QuindleKit/Date.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "QuindleKit/RunLoop.h"
#include "runtime/InterThreadMessaging.h"
#include "runtime/ZVUtilities.h"

namespace {

constexpr double kIdleWaitSeconds = 20.0;
constexpr double kRecentAbortSeconds = 0.15;
constexpr auto kAbortPause = std::chrono::milliseconds(150);

double wallClockSeconds() { return qk::Date::now().timeIntervalSince1970(); }

void postBlockedMark(const ZV_AYOperationRef& operation) {
    if (!operation->isSilent())
        operation->notifyWithName(ZV_AYMarkNotification, qk::Dictionary{{ZV_AYMarkTagKey, ZV_AYMarkBlocked}});
}

}  // namespace

// --- Process-wide values ------------------------------------------------------------------------

const ZV_AYErrorRef& ZV_AYAbortError() {
    static const ZV_AYErrorRef* error = new ZV_AYErrorRef(ZV_AYError::errorWithDomain(
        ZV_AYErrorDomain, ZV_kAYErrorAborted, qk::Dictionary{{ZV_AYLocalizedDescriptionKey, "Async Operation was aborted"}}));
    return *error;
}

ZV__AYOperationQueue& ZV__AYOperationQueue::shared() {
    static ZV__AYOperationQueue* queue = new ZV__AYOperationQueue();
    return *queue;
}

ZV__AYOperationQueue::ZV__AYOperationQueue()
    : _mainThread(qk::Thread::current()),
      _abortEvent(ZV_AYEvent::eventWithDomain(ZV_AYEventDomain, -1)),
      _idleWaitSeconds(kIdleWaitSeconds) {
    (void)ZV_AYAbortError();
    initCurrentThread();
}

void ZV__AYOperationQueue::initCurrentThread() {
    qk::RunLoop::current()->addCommonMode(ZV_AYOperationRunLoopMode);
    ZV__ay_prepareForInterThreadMessages();
}

// --- Queue ----------------------------------------------------------------------------------------

void ZV__AYOperationQueue::push(const ZV__AYInvocationRef& invocation) {
    // The queued mark goes out before the entry is visible to workers, so that it precedes
    // the launched mark, and outside the queue lock, since it may reach host code.
    const auto& operation = invocation->target();
    // Aborted before async(): it ends here, as an abort of a queued operation would end it,
    // and is never queued. (After async() an abort takes the paths below instead.)
    if (operation->_endIfAbortedBeforeLaunch()) return;
    operation->markWithTag(ZV_AYMarkQueued);
    // Aborted (or ended) between async() and now, the launch has nothing left to do. The
    // tree lock orders this test against abortOperation, which claims the abort under it.
    ZV_AYOperation::TreeLock tree(*operation);
    if (operation->operationEnded() || operation->_abortRequested.load()) return;
    std::lock_guard queue(_queueMutex);
    _queue.push_back(invocation);
    launchOneThreadLocked();
    _queueChanged.notify_all();
}

bool ZV__AYOperationQueue::pop(const ZV_AYOperationRef& operation) {
    std::lock_guard queue(_queueMutex);
    auto targets = [&](const ZV__AYInvocationRef& entry) { return entry->target() == operation; };
    if (auto it = std::find_if(_queue.begin(), _queue.end(), targets); it != _queue.end()) {
        _queue.erase(it);
        return true;
    }
    if (auto it = std::find_if(_blocked.begin(), _blocked.end(), targets); it != _blocked.end()) {
        _blocked.erase(it);
        return true;
    }
    return false;
}

std::vector<ZV_AYOperationRef> ZV__AYOperationQueue::abortTargets() {
    std::lock_guard queue(_queueMutex);
    std::vector<ZV_AYOperationRef> targets;
    targets.reserve(_queue.size() + _dispatched.size());
    for (const auto& entry : _queue) targets.push_back(entry->target());
    for (const auto& operation : _dispatched) targets.push_back(operation);
    return targets;
}

std::vector<ZV_AYOperationRef> ZV__AYOperationQueue::takePending(const AYGroup* group) {
    std::vector<ZV_AYOperationRef> taken;
    auto ofGroup = [group](const ZV__AYInvocationRef& entry) {
        return group == nullptr || entry->target()->operationGroup().get() == group;
    };
    std::lock_guard queue(_queueMutex);
    for (auto i = _blocked.size(); i-- > 0;) {
        if (!ofGroup(_blocked[i])) continue;
        taken.push_back(_blocked[i]->target());
        _blocked.erase(_blocked.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (auto i = _queue.size(); i-- > 0;) {
        if (!ofGroup(_queue[i])) continue;
        taken.push_back(_queue[i]->target());
        _queue.erase(_queue.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return taken;
}

void ZV__AYOperationQueue::unblock(const AYGroup* group) {
    std::lock_guard queue(_queueMutex);
    std::vector<ZV__AYInvocationRef> moved;
    std::vector<ZV__AYInvocationRef> kept;
    for (auto& entry : _blocked) {
        if (group == nullptr || entry->target()->operationGroup().get() == group)
            moved.push_back(std::move(entry));
        else
            kept.push_back(std::move(entry));
    }
    _blocked = std::move(kept);
    _queue.insert(_queue.begin(), moved.begin(), moved.end());
    for (size_t i = 0; i < moved.size(); ++i) launchOneThreadLocked();
    if (!moved.empty()) _queueChanged.notify_all();
}

// --- Workers --------------------------------------------------------------------------------------

void ZV__AYOperationQueue::launchOneThreadLocked() {
    {
        std::lock_guard count(_countMutex);
        int32_t limit = ZV_ZVUtilities::_threadMax();
        if (limit <= 0 || static_cast<uint32_t>(limit) <= _currentThreadCount) return;
        ++_currentThreadCount;
    }
    auto thread = qk::Thread::detachNew([this] { workerThread(); }, "ZV_AYOperation worker");
    if (!thread) {
        // The slot goes back, or the pool would believe in a worker that never runs.
        std::lock_guard count(_countMutex);
        --_currentThreadCount;
        qk::systemLog("ZV_AYOperation: could not start a worker thread", qk::LogPriority::Error);
    }
}

void ZV__AYOperationQueue::delayForRecentlyAbortedOperations() {
    double last = _lastAbortTimeSeconds.load();
    if (last != 0 && wallClockSeconds() - last < kRecentAbortSeconds) std::this_thread::sleep_for(kAbortPause);
}

ZV__AYOperationQueue::Walk ZV__AYOperationQueue::walkLocked() {
    Walk walk;
    while (!_queue.empty()) {
        ZV__AYInvocationRef entry = _queue.front();
        const auto& operation = entry->target();
        auto group = operation->operationGroup();
        _queue.pop_front();
        if (!group || group->operationShouldBeLaunchedNow(operation)) {
            walk.taken = std::move(entry);
            break;
        }
        if (operation->error()) {
            walk.refusedWithError.push_back(operation);
            continue;
        }
        if (operation->currentMark() != ZV_AYMarkBlocked) {
            operation->_currentMark.store(ZV_AYMarkBlocked);
            walk.newlyBlocked.push_back(operation);
        }
        _blocked.push_back(std::move(entry));
    }
    return walk;
}

void ZV__AYOperationQueue::Walk::act() {
    for (const auto& operation : newlyBlocked) {
        try {
            postBlockedMark(operation);
        } catch (const std::exception& exception) {
            qk::logf("Async operation %@ raised exception %@", *operation, exception.what());
        }
    }
    for (const auto& operation : refusedWithError) {
        try {
            operation->endOperationWithError(operation->error());
        } catch (const std::exception& exception) {
            qk::logf("Async operation %@ raised exception %@", *operation, exception.what());
        }
    }
}

void ZV__AYOperationQueue::workerThread() {
    initCurrentThread();
    auto thread = qk::Thread::current();
    for (;;) {
        delayForRecentlyAbortedOperations();
        std::unique_lock queue(_queueMutex);
        // Up to the idle wait for a queued launch; the wait is read again on every wake-up,
        // so that shortening it lets idle workers go at once.
        const auto start = std::chrono::steady_clock::now();
        while (_queue.empty()) {
            auto idle = std::chrono::duration<double>(_idleWaitSeconds.load());
            auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(idle);
            if (std::chrono::steady_clock::now() >= deadline) break;
            _queueChanged.wait_until(queue, deadline);
        }
        Walk walk = walkLocked();
        if (!walk.taken) {
            // Leave while holding the queue lock, after giving up the place in the count, so
            // that a launch waiting for the lock starts a new worker when one is needed.
            {
                std::lock_guard count(_countMutex);
                --_currentThreadCount;
            }
            queue.unlock();
            walk.act();
            return;
        }
        const ZV_AYOperationRef operation = walk.taken->target();
        _dispatched.push_back(operation);
        operation->_setCurrentThread(thread);
        queue.unlock();
        walk.act();
        run(walk.taken);
        std::lock_guard again(_queueMutex);
        if (auto it = std::find(_dispatched.begin(), _dispatched.end(), operation); it != _dispatched.end())
            _dispatched.erase(it);
    }
}

void ZV__AYOperationQueue::run(const ZV__AYInvocationRef& invocation) {
    const ZV_AYOperationRef& operation = invocation->target();
    try {
        operation->markWithTag(ZV_AYMarkLaunched);
        invocation->invoke();
    } catch (const qk::Exception& exception) {
        qk::logf("Async operation %@ raised exception %@", *operation, exception.description());
    } catch (const std::exception& exception) {
        // Nothing may leave a worker's run: the operation still ends and the worker goes on.
        qk::logf("Async operation %@ raised exception %@", *operation, exception.what());
    }
    try {
        // A run-loop based operation has normally ended in its wait; one that left dispatch
        // without ending (an exception) is ended here, so that it still ends once.
        if (!operation->operationWasAborted() && (!operation->isRunLoopBased() || !operation->operationEnded()))
            operation->endOperationWithError(operation->error());
    } catch (const std::exception& exception) {
        qk::logf("Async operation %@ raised exception %@", *operation, exception.what());
    }
    try {
        // Pending sources of the mode (a late abort event) are handled now, without any lock.
        qk::RunLoop::current()->runMode(ZV_AYOperationRunLoopMode, 0, false);
        if (auto group = operation->operationGroup()) group->operationHasEnded(operation);
    } catch (const std::exception& exception) {
        qk::logf("Async operation %@ raised exception %@", *operation, exception.what());
    }
}

void ZV__AYOperationQueue::recordAbort() { _lastAbortTimeSeconds.store(wallClockSeconds()); }

uint32_t ZV__AYOperationQueue::threadCount() {
    std::lock_guard count(_countMutex);
    return _currentThreadCount;
}

void ZV__AYOperationQueue::setIdleWait(double seconds) {
    _idleWaitSeconds.store(seconds > 0 ? seconds : kIdleWaitSeconds);
    std::lock_guard queue(_queueMutex);
    _queueChanged.notify_all();
}

// --- Class methods of the operation -------------------------------------------------------------

void ZV_AYOperation::initialize() { (void)ZV__AYOperationQueue::shared(); }

qk::ThreadRef ZV_AYOperation::mainThread() { return ZV__AYOperationQueue::shared().mainThread(); }

const ZV_AYEventRef& ZV_AYOperation::_abortEvent() { return ZV__AYOperationQueue::shared().abortEvent(); }

void ZV_AYOperation::pushInvocation(const ZV__AYInvocationRef& invocation) {
    ZV__AYOperationQueue::shared().push(invocation);
}

void ZV_AYOperation::abortAllOperations() {
    // The targets are gathered under the queue lock and aborted after it, each abort taking
    // its tree lock before the queue lock like every other path.
    for (const auto& operation : ZV__AYOperationQueue::shared().abortTargets()) operation->abortOperation();
}

void ZV_AYOperation::endAllPendingOperationsOfGroup(const AYGroup* group, const ZV_AYErrorRef& error) {
    for (const auto& operation : ZV__AYOperationQueue::shared().takePending(group))
        operation->endOperationWithError(error);
}

void ZV_AYOperation::unblockAllOperationsForGroup(const AYGroup* group) { ZV__AYOperationQueue::shared().unblock(group); }

uint32_t ZV_AYOperation::_currentThreadCount() { return ZV__AYOperationQueue::shared().threadCount(); }

void ZV_AYOperation::_setIdleWaitForTesting(double seconds) { ZV__AYOperationQueue::shared().setIdleWait(seconds); }
