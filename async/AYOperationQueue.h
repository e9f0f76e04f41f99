// The worker pool behind ZV_AYOperation's class methods: the queue of captured launches, the
// blocked list of launches their group refused, the running operations and the workers.
// Process-wide and never destroyed (workers may outlive static destruction).
//
// The queue lock is never held while an operation ends, a notification is posted or a hook
// runs; only a group's operationShouldBeLaunchedNow is asked under it. What a walk of the
// queue decides is collected under the lock and acted on after it is released.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "async/AYOperation.h"

class ZV__AYOperationQueue {
public:
    static ZV__AYOperationQueue& shared();

    const qk::ThreadRef& mainThread() const { return _mainThread; }
    const ZV_AYEventRef& abortEvent() const { return _abortEvent; }

    void push(const ZV__AYInvocationRef& invocation);
    // Takes the operation's first queued entry, else its first blocked one; false when neither.
    bool pop(const ZV_AYOperationRef& operation);
    // What abortAllOperations aborts: the queued operations, then the running ones.
    std::vector<ZV_AYOperationRef> abortTargets();
    // Takes out the blocked, then the queued entries of the group, each list walked backwards.
    std::vector<ZV_AYOperationRef> takePending(const AYGroup* group);
    void unblock(const AYGroup* group);

    void recordAbort();
    uint32_t threadCount();
    void setIdleWait(double seconds);

    // Adds the operation mode to the calling thread's common modes and prepares the thread
    // for inter-thread messages.
    static void initCurrentThread();

private:
    ZV__AYOperationQueue();

    // Collected by a walk of the queue under the lock, acted on after it.
    struct Walk {
        ZV__AYInvocationRef taken;
        std::vector<ZV_AYOperationRef> refusedWithError;  // ended with their error
        std::vector<ZV_AYOperationRef> newlyBlocked;      // -4 mark notifications
        void act();
    };

    void launchOneThreadLocked();
    void workerThread();
    void delayForRecentlyAbortedOperations();
    Walk walkLocked();
    void run(const ZV__AYInvocationRef& invocation);

    qk::ThreadRef _mainThread;
    ZV_AYEventRef _abortEvent;

    std::mutex _queueMutex;  // the queue lock
    std::condition_variable _queueChanged;
    std::deque<ZV__AYInvocationRef> _queue;
    std::vector<ZV__AYInvocationRef> _blocked;
    std::vector<ZV_AYOperationRef> _dispatched;

    std::mutex _countMutex;  // the thread-count lock, innermost
    uint32_t _currentThreadCount = 0;

    std::atomic<double> _lastAbortTimeSeconds{0};
    std::atomic<double> _idleWaitSeconds;
};
