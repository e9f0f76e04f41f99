// The operation: one network exchange or compound service call, run once, directly on the
// caller's thread, as a child inside another operation (syncFor), or queued for the worker
// pool (async). It ends exactly once, with or without an error.
//
// Locks, always in this order: an operation tree's lock (one per tree launched with async),
// the pool's queue lock, the pool's thread-count lock. Each operation also has a small field
// mutex that is only ever held for reading or writing its own fields, never while calling out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "async/AYEvent.h"
#include "async/AYGroup.h"
#include "async/AYNotificationDelegate.h"
#include "async/AYOperationConstants.h"
#include "async/AYProxy.h"
#include "platform/Lock.h"
#include "platform/NotificationCenter.h"
#include "QuindleKit/Object.h"
#include "QuindleKit/RunLoop.h"
#include "platform/Thread.h"
#include "QuindleKit/Value.h"
#include "QuindleKit/AYError.h"

// "AYErrorDomain" code 1, { ZV_AYLocalizedDescriptionKey: "Async Operation was aborted" }.
const ZV_AYErrorRef& ZV_AYAbortError();

class ZV_AYOperation : public qk::Object {
public:
    using Ref = std::shared_ptr<ZV_AYOperation>;

    ZV_AYOperation();
    ~ZV_AYOperation() override;
    ZV_AYOperation& operator=(const ZV_AYOperation&) = delete;

    // --- What each concrete operation provides -------------------------------------------
    // The operation's work; callers send it through the proxy of async() or syncFor(), or call
    // it directly for a synchronous top-level run.
    virtual void dispatch() = 0;
    // A fresh operation of the same class for a new launch. Implement with the
    // protected copy constructor, which keeps the group and the private values only.
    virtual Ref clone() const = 0;

    // --- Hooks ---------------------------------------------------------------------------
    virtual int32_t _attemptNum() const { return 1; }
    virtual void postOperation() {}      // at every end, after finalizeOperation
    virtual void finalizeOperation() {}  // at the end, only when there is no error
    virtual void operationWillAbort() {}
    virtual bool operationCanAbort() { return true; }
    virtual int64_t operationTotal() { return 0; }
    virtual int64_t operationProgress() { return 0; }
    // Receives the notifications of child operations; a child's notifications go nowhere else.
    virtual void handleNotificationOfChildOperation(const Ref& child, const qk::NotificationRef& notification);
    // True for operations that end from run-loop callbacks and wait in runOperationWithTimeOut.
    virtual bool isRunLoopBased() const { return false; }

    // --- Results and private values ------------------------------------------------------
    void setDerivedHttpStatusCode(int32_t status) { _derivedHttpStatusCode.store(status); }
    int32_t derivedHttpStatusCode() const { return _derivedHttpStatusCode.load(); }
    void setDerivedResult(qk::Value result);
    qk::Value derivedResult() const;  // Null when there is none
    void removeInfoForKey(std::string_view key);
    std::optional<qk::Value> infoForKey(std::string_view key) const;  // nullopt when absent
    void setInfo(qk::Value value, std::string key);

    ZV_AYErrorRef error() const;
    void setError(ZV_AYErrorRef error);

    // --- Abort ---------------------------------------------------------------------------
    bool operationWasAborted() const { return _operationAborted.load(); }
    // Ends the operation once with its error, or ZV_AYAbortError when it has none; nothing when
    // it was already aborted or has already ended.
    void operationHasAborted();
    // Queued or blocked: ends it at once with the abort error. Running: delivers the abort
    // event on the thread that runs it. Not launched with async (never launched, or run
    // synchronously): recorded, so that the next launch ends it as aborted instead of running
    // it; a synchronous run under way is for the subclass to reach. Ended or refusing: nothing.
    virtual void abortOperation();
    // An abort came while no launch could take it (see abortOperation).
    bool _abortedBeforeLaunch() const { return _abortBeforeLaunch.load(); }
    // For a launch about to run the operation: true when an abort came first; the operation
    // has then ended as aborted (operationWillAbort, then its error or ZV_AYAbortError, once)
    // and must not run. Launches through async() and syncFor() do this themselves; a
    // synchronous top-level run calls it before it does anything (first in dispatch(), or
    // its caller just before dispatch()).
    bool _endIfAbortedBeforeLaunch();
    // False for any event but the abort event; for it, aborts the deepest running operation of
    // the chain below the receiver and then the receiver.
    virtual bool handleEventInThread(const ZV_AYEventRef& event);
    void sendEventToThread(const ZV_AYEventRef& event);
    void _sendEventToThreadLocked(const ZV_AYEventRef& event);
    void _handleEventRecursively(const Ref& target, const ZV_AYEventRef& event);

    // --- Notifications and marks ---------------------------------------------------------
    std::shared_ptr<AYNotificationDelegate> notificationDelegate() const;
    void setNotificationDelegate(const std::shared_ptr<AYNotificationDelegate>& delegate);  // not retained
    // To the parent's hook, else the delegate (on the calling thread), else the default centre
    // (on the base thread through inter-thread messaging, or at once on this thread).
    void notifyWithName(const std::string& name, const std::optional<qk::Dictionary>& infos = std::nullopt);
    // False when a notification of that name would reach no one who reads it (the operation is
    // silent, or its delegate ignores the name), so that its user info need not be built.
    bool notificationNamedIsObserved(const std::string& name) const;
    bool isSilent() const { return _silent.load(); }
    void setSilent(bool silent) { _silent.store(silent); }
    int32_t currentMark() const { return _currentMark.load(); }
    void markWithTag(int32_t tag, bool notify = true);

    // --- End and wait --------------------------------------------------------------------
    bool operationEnded() const { return _operationEnded.load(); }
    // Ends once: stores the error, finalizeOperation when there is none, postOperation, and the
    // ended notification for a top-level operation. Later calls do nothing.
    virtual void endOperationWithError(ZV_AYErrorRef error);
    // Run-loop based operations only: runs the current run loop in ZV_AYOperationRunLoopMode
    // until the operation has ended; a time-out (seconds of inactivity, 0 for none) ends it
    // with "AYErrorDomain" 2.
    void runOperationWithTimeOut(uint32_t timeOut);

    std::shared_ptr<AYGroup> operationGroup() const;
    void setOperationGroup(std::shared_ptr<AYGroup> group);
    // Back to "created" for a new launch: error, ended, aborted and mark cleared. An abort that
    // came before the launch stays (it is cleared only when the operation had ended).
    virtual void resetOperation();

    // --- Tree ----------------------------------------------------------------------------
    void lockOperation();
    void unlockOperation();
    bool isAsync() const { return mainOperation() != nullptr; }
    qk::ThreadRef baseThread() const;
    qk::ThreadRef operationThread() const;
    Ref mainOperation() const;
    Ref parentOperation() const;
    Ref _currentChildOperation() const;
    void _setCurrentChildOperation(const Ref& child);
    void _setCurrentThread(qk::ThreadRef thread);

    // Prepares a child launch inside parent; dispatch() on the proxy runs it at once.
    ZV__AYProxyRef syncFor(const Ref& parent);
    // Prepares a queued launch; dispatch() on the proxy queues it and returns.
    ZV__AYProxyRef async();

    // --- The engine (worker pool) --------------------------------------------------------
    // Sets the engine up once: the calling thread becomes the main thread and is prepared for
    // inter-thread messages. Every constructor calls it.
    static void initialize();
    static qk::ThreadRef mainThread();
    static void pushInvocation(const ZV__AYInvocationRef& invocation);
    static void waitForOperationsToEndWithDelegate(const qk::ObjectRef& delegate) { (void)delegate; }
    // Aborts every operation queued when the call began, then every running one; blocked
    // operations stay blocked.
    static void abortAllOperations();
    // Ends the blocked, then the queued operations of the group (nullptr: every group) with
    // the error, each once, after the queue lock is released.
    static void endAllPendingOperationsOfGroup(const AYGroup* group, const ZV_AYErrorRef& error);
    // Moves the group's blocked operations (nullptr: every group) to the front of the queue, in
    // the order they were blocked, and starts workers for them.
    static void unblockAllOperationsForGroup(const AYGroup* group);
    static const ZV_AYEventRef& _abortEvent();

    // Tests: live workers, and the idle wait (20 s; a value <= 0 restores it).
    static uint32_t _currentThreadCount();
    static void _setIdleWaitForTesting(double seconds);

    // Holds a tree's lock for a scope (nothing for an operation outside an async tree).
    class TreeLock {
    public:
        explicit TreeLock(const ZV_AYOperation& operation);
        ~TreeLock() { unlock(); }
        TreeLock(const TreeLock&) = delete;
        TreeLock& operator=(const TreeLock&) = delete;
        void unlock();

    private:
        std::shared_ptr<qk::RecursiveLock> lock_;
    };

protected:
    // For clone(): the same group and a copy of the private values; everything else fresh.
    ZV_AYOperation(const ZV_AYOperation& source);

    Ref self() { return std::static_pointer_cast<ZV_AYOperation>(shared_from_this()); }

private:
    friend class ZV__AYProxy;
    friend class ZV__AYOperationQueue;

    std::shared_ptr<qk::RecursiveLock> treeLock() const;
    void launchAsChild(const ZV__AYInvocation& invocation);
    bool hasParent() const;

    mutable std::mutex _fields;  // guards the plain fields below; a leaf lock
    ZV__AYProxyRef _asyncProxy;
    qk::ThreadRef _currentThread;
    qk::ThreadRef _baseThread;
    std::weak_ptr<ZV_AYOperation> _parentOperation;
    std::weak_ptr<ZV_AYOperation> _mainOperation;
    std::weak_ptr<ZV_AYOperation> _currentChild;
    bool _isChild = false;
    std::shared_ptr<AYGroup> _group;
    std::shared_ptr<qk::RecursiveLock> _operationLock;  // this tree's lock, when launched with async
    std::shared_ptr<qk::RecursiveLock> _treeLock;       // the lock lockOperation takes (own or main's)
    ZV_AYErrorRef _error;
    qk::Value _derivedResult;
    std::weak_ptr<AYNotificationDelegate> _notificationDelegate;
    std::optional<qk::Dictionary> _privateInfos;
    std::shared_ptr<qk::RunLoopSource> _waitingSource;  // wakes the current runOperationWithTimeOut

    std::atomic<bool> _operationEnded{false};
    std::atomic<bool> _operationAborted{false};
    std::atomic<bool> _abortRequested{false};  // an abortOperation is under way for this launch
    std::atomic<bool> _abortBeforeLaunch{false};  // an abort the next launch must honour
    std::atomic<bool> _silent{false};
    std::atomic<int32_t> _currentMark{0};
    std::atomic<int32_t> _derivedHttpStatusCode{-1};
};

using ZV_AYOperationRef = std::shared_ptr<ZV_AYOperation>;
