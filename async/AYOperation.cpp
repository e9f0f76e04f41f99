#include "async/AYOperation.h"

#include "async/AYOperationQueue.h"
#include "platform/Assert.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "runtime/InterThreadMessaging.h"

namespace {

constexpr double kNoTimeOutWait = 100000.0;

}  // namespace

// --- Tree lock ----------------------------------------------------------------------------

ZV_AYOperation::TreeLock::TreeLock(const ZV_AYOperation& operation) : lock_(operation.treeLock()) {
    if (lock_) lock_->lock();
}

void ZV_AYOperation::TreeLock::unlock() {
    if (lock_) {
        lock_->unlock();
        lock_.reset();
    }
}

std::shared_ptr<qk::RecursiveLock> ZV_AYOperation::treeLock() const {
    std::lock_guard fields(_fields);
    return _treeLock;
}

void ZV_AYOperation::lockOperation() {
    if (auto lock = treeLock()) lock->lock();
}

void ZV_AYOperation::unlockOperation() {
    if (auto lock = treeLock()) lock->unlock();
}

// --- Creation -----------------------------------------------------------------------------

ZV_AYOperation::ZV_AYOperation() { initialize(); }

ZV_AYOperation::ZV_AYOperation(const ZV_AYOperation& source) : qk::Object() {
    initialize();
    std::lock_guard fields(source._fields);
    _group = source._group;
    _privateInfos = source._privateInfos.value_or(qk::Dictionary());
}

ZV_AYOperation::~ZV_AYOperation() = default;

// --- Results and private values -------------------------------------------------------------

void ZV_AYOperation::setDerivedResult(qk::Value result) {
    std::lock_guard fields(_fields);
    _derivedResult = std::move(result);
}

qk::Value ZV_AYOperation::derivedResult() const {
    std::lock_guard fields(_fields);
    return _derivedResult;
}

void ZV_AYOperation::removeInfoForKey(std::string_view key) {
    std::lock_guard fields(_fields);
    if (_privateInfos) _privateInfos->remove(key);
}

std::optional<qk::Value> ZV_AYOperation::infoForKey(std::string_view key) const {
    std::lock_guard fields(_fields);
    if (!_privateInfos) return std::nullopt;
    const qk::Value* value = _privateInfos->find(key);
    if (!value) return std::nullopt;
    return *value;
}

void ZV_AYOperation::setInfo(qk::Value value, std::string key) {
    std::lock_guard fields(_fields);
    if (!_privateInfos) _privateInfos.emplace();
    _privateInfos->set(std::move(key), std::move(value));
}

ZV_AYErrorRef ZV_AYOperation::error() const {
    std::lock_guard fields(_fields);
    return _error;
}

void ZV_AYOperation::setError(ZV_AYErrorRef error) {
    std::lock_guard fields(_fields);
    _error = std::move(error);
}

std::shared_ptr<AYGroup> ZV_AYOperation::operationGroup() const {
    std::lock_guard fields(_fields);
    return _group;
}

void ZV_AYOperation::setOperationGroup(std::shared_ptr<AYGroup> group) {
    std::lock_guard fields(_fields);
    _group = std::move(group);
}

void ZV_AYOperation::resetOperation() {
    {
        std::lock_guard fields(_fields);
        _error = nullptr;
    }
    // An abort left from an earlier run does not reach this launch; one that came before any
    // run does.
    if (_operationEnded.load()) _abortBeforeLaunch.store(false);
    _operationEnded.store(false);
    _operationAborted.store(false);
    _abortRequested.store(false);
    _currentMark.store(0);
}

// --- Tree accessors -------------------------------------------------------------------------

qk::ThreadRef ZV_AYOperation::baseThread() const {
    std::lock_guard fields(_fields);
    return _baseThread;
}

qk::ThreadRef ZV_AYOperation::operationThread() const {
    std::lock_guard fields(_fields);
    return _currentThread;
}

void ZV_AYOperation::_setCurrentThread(qk::ThreadRef thread) {
    std::lock_guard fields(_fields);
    _currentThread = std::move(thread);
}

ZV_AYOperation::Ref ZV_AYOperation::mainOperation() const {
    std::lock_guard fields(_fields);
    return _mainOperation.lock();
}

ZV_AYOperation::Ref ZV_AYOperation::parentOperation() const {
    std::lock_guard fields(_fields);
    return _parentOperation.lock();
}

bool ZV_AYOperation::hasParent() const {
    std::lock_guard fields(_fields);
    return _isChild;
}

ZV_AYOperation::Ref ZV_AYOperation::_currentChildOperation() const {
    std::lock_guard fields(_fields);
    return _currentChild.lock();
}

void ZV_AYOperation::_setCurrentChildOperation(const Ref& child) {
    std::lock_guard fields(_fields);
    _currentChild = child;
}

std::shared_ptr<AYNotificationDelegate> ZV_AYOperation::notificationDelegate() const {
    std::lock_guard fields(_fields);
    return _notificationDelegate.lock();
}

void ZV_AYOperation::setNotificationDelegate(const std::shared_ptr<AYNotificationDelegate>& delegate) {
    std::lock_guard fields(_fields);
    _notificationDelegate = delegate;
}

// --- Notifications and marks ------------------------------------------------------------------

void ZV_AYOperation::handleNotificationOfChildOperation(const Ref& child, const qk::NotificationRef& notification) {
    (void)child;
    (void)notification;
}

bool ZV_AYOperation::notificationNamedIsObserved(const std::string& name) const {
    if (isSilent() && name != ZV_AYOperationEndedNotification) return false;
    std::shared_ptr<AYNotificationDelegate> delegate;
    {
        std::lock_guard fields(_fields);
        if (_isChild) return true;  // the parent decides what to do with it
        delegate = _notificationDelegate.lock();
    }
    return !delegate || delegate->receivesNotificationNamed(name);
}

void ZV_AYOperation::notifyWithName(const std::string& name, const std::optional<qk::Dictionary>& infos) {
    const bool ended = name == ZV_AYOperationEndedNotification;
    if (isSilent() && !ended) return;
    Ref parent;
    std::shared_ptr<AYNotificationDelegate> delegate;
    qk::ThreadRef base;
    bool child;
    {
        std::lock_guard fields(_fields);
        child = _isChild;
        parent = _parentOperation.lock();
        delegate = _notificationDelegate.lock();
        base = _baseThread;
    }
    // Only top-level operations announce their end.
    if (ended && child) return;

    std::shared_ptr<ZV_AYOperation> me = std::static_pointer_cast<ZV_AYOperation>(weak_from_this().lock());
    auto notification = qk::Notification::create(name, me, infos);
    if (child) {
        if (parent) parent->handleNotificationOfChildOperation(me, notification);
        return;
    }
    if (delegate) {
        delegate->operation(me, notification);
        return;
    }
    if (base && !base->isCurrent()) {
        try {
            ZV__ay_postNotification(notification, base);
        } catch (const qk::Exception& exception) {
            // The base thread cannot take messages (never prepared, or gone): the notification
            // has nowhere to go, and the worker must go on.
            qk::logf("Could not post %@ for operation %@: %@", name, *this, exception.description());
        }
        return;
    }
    qk::NotificationCenter::defaultCenter().post(notification);
}

void ZV_AYOperation::markWithTag(int32_t tag, bool notify) {
    _currentMark.store(tag);
    if (notify && !isSilent()) notifyWithName(ZV_AYMarkNotification, qk::Dictionary{{ZV_AYMarkTagKey, tag}});
}

// --- End and wait -----------------------------------------------------------------------------

void ZV_AYOperation::endOperationWithError(ZV_AYErrorRef error) {
    if (_operationEnded.load()) return;
    std::shared_ptr<qk::RunLoopSource> waitSource;
    {
        TreeLock tree(*this);
        std::lock_guard fields(_fields);
        // Checked again under the locks, so that two racing ends make one.
        if (_operationEnded.load()) return;
        _error = std::move(error);
        _operationEnded.store(true);
        _currentThread = nullptr;
        waitSource = _waitingSource;
    }
    // Wake only the wait for this operation, wherever it runs; never another run of the
    // calling thread's run loop (the caller may be a host thread that aborted a queued request).
    if (waitSource) waitSource->signal();
    if (!this->error()) finalizeOperation();
    postOperation();
    if (!hasParent()) notifyWithName(ZV_AYOperationEndedNotification);
}

void ZV_AYOperation::runOperationWithTimeOut(uint32_t timeOut) {
    QK_ASSERT_MSG(isRunLoopBased(), "Can't call runOperationWithTimeOut if operation is not declared as run-loop based");
    const double wait = timeOut == 0 ? kNoTimeOutWait : static_cast<double>(timeOut);
    auto runLoop = qk::RunLoop::current();
    // The end signals this source, so the wait returns even when the end comes from a timer
    // or from another thread just before the run starts.
    auto wake = qk::RunLoopSource::create([] {});
    runLoop->addSource(wake, ZV_AYOperationRunLoopMode);
    {
        std::lock_guard fields(_fields);
        _waitingSource = wake;
    }
    while (!operationEnded()) {
        auto result = runLoop->runMode(ZV_AYOperationRunLoopMode, wait, true);
        if (result == qk::RunLoop::RunResult::TimedOut && timeOut != 0 && !operationEnded()) {
            endOperationWithError(ZV_AYError::errorWithDomain(
                ZV_AYErrorDomain, ZV_kAYErrorTimedOut,
                qk::Dictionary{{ZV_AYLocalizedDescriptionKey, "Async Operation timed out"},
                               {ZV_AYTimeOutLengthKey, static_cast<uint32_t>(timeOut)}}));
        }
    }
    {
        std::lock_guard fields(_fields);
        if (_waitingSource == wake) _waitingSource = nullptr;
    }
    wake->invalidate();
    if (operationWasAborted()) {
        operationHasAborted();
        for (auto ancestor = parentOperation(); ancestor; ancestor = ancestor->parentOperation())
            ancestor->operationHasAborted();
    }
}

// --- Launching ----------------------------------------------------------------------------------

ZV__AYProxyRef ZV_AYOperation::syncFor(const Ref& parent) {
    QK_ASSERT(parent != nullptr);
    auto main = parent->mainOperation();
    auto lock = parent->treeLock();
    // Reset before the fields below make the launch visible to abortOperation, so that an
    // abort that sees this launch is not undone by the reset.
    resetOperation();
    ZV__AYProxyRef proxy;
    {
        std::lock_guard fields(_fields);
        if (!_asyncProxy) _asyncProxy = std::make_shared<ZV__AYProxy>(self(), false);
        proxy = _asyncProxy;
        _mainOperation = main;
        _parentOperation = parent;
        _isChild = true;
        _treeLock = lock;
    }
    proxy->_setAsyncLaunch(false);
    return proxy;
}

ZV__AYProxyRef ZV_AYOperation::async() {
    auto me = self();
    auto caller = qk::Thread::current();
    resetOperation();  // first, as in syncFor
    ZV__AYProxyRef proxy;
    {
        std::lock_guard fields(_fields);
        if (!_asyncProxy) _asyncProxy = std::make_shared<ZV__AYProxy>(me, true);
        if (!_operationLock) _operationLock = std::make_shared<qk::RecursiveLock>();
        proxy = _asyncProxy;
        _treeLock = _operationLock;
        _mainOperation = me;
        _parentOperation.reset();
        _isChild = false;
        _baseThread = caller;
        _currentThread = nullptr;
    }
    proxy->_setAsyncLaunch(true);
    return proxy;
}

void ZV_AYOperation::launchAsChild(const ZV__AYInvocation& invocation) {
    auto me = self();
    auto parent = parentOperation();
    if (_endIfAbortedBeforeLaunch()) return;
    {
        TreeLock tree(*this);
        // Ended since syncFor (aborted, or ended with its group's pending operations): its work
        // must not run.
        if (operationEnded()) return;
        if (parent) {
            parent->_setCurrentChildOperation(me);
            _setCurrentThread(parent->operationThread());
        }
    }
    // Undone however the call leaves, so no chain keeps pointing at a finished child.
    struct Detach {
        ZV_AYOperation& child;
        const Ref& parent;
        ~Detach() {
            TreeLock tree(child);
            child._setCurrentThread(nullptr);
            if (parent && parent->_currentChildOperation().get() == &child) parent->_setCurrentChildOperation(nullptr);
        }
    } detach{*this, parent};
    try {
        invocation.invoke();
    } catch (const qk::Exception& exception) {
        qk::logf("Uncatched exception %@ in operation %@", exception.description(), *this);
    }
}
