// The launching proxy of an operation. A message sent to it is captured as a call (the
// operation it targets, the method's name for descriptions, and the call itself) and then
// either queued for the worker pool or run at once as a child of another operation.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "QuindleKit/Object.h"

class ZV_AYOperation;

// A captured call on an operation: the unit the pool's queue and blocked list hold. It keeps
// its target alive while it waits.
class ZV__AYInvocation : public qk::Object {
public:
    using Call = std::function<void(ZV_AYOperation&)>;

    ZV__AYInvocation(std::shared_ptr<ZV_AYOperation> target, std::string selector, Call call)
        : _target(std::move(target)), _selector(std::move(selector)), _call(std::move(call)) {}

    const std::shared_ptr<ZV_AYOperation>& target() const { return _target; }
    const std::string& selector() const { return _selector; }
    void invoke() const { _call(*_target); }

    std::string className() const override { return "ZV__AYInvocation"; }
    // "<ZV__AYInvocation 0x...: dispatch to <operation>>"
    std::string description() const override;

private:
    const std::shared_ptr<ZV_AYOperation> _target;
    const std::string _selector;
    const Call _call;
};

using ZV__AYInvocationRef = std::shared_ptr<ZV__AYInvocation>;

class ZV__AYProxy : public qk::Object {
public:
    ZV__AYProxy(const std::shared_ptr<ZV_AYOperation>& operation, bool asyncLaunch)
        : _operation(operation), _asyncLaunch(asyncLaunch) {}

    // The one message operations are launched with: the operation's dispatch().
    void dispatch();
    // Captures any call on the operation under the given method name and launches it.
    void send(std::string selector, ZV__AYInvocation::Call call);

    void _setAsyncLaunch(bool asyncLaunch) { _asyncLaunch.store(asyncLaunch); }
    bool _isAsyncLaunch() const { return _asyncLaunch.load(); }
    std::shared_ptr<ZV_AYOperation> operation() const { return _operation.lock(); }

    std::string className() const override { return "ZV__AYProxy"; }
    // "Async proxy for <operation>"
    std::string description() const override;

private:
    // Not retained: the operation owns its proxy.
    const std::weak_ptr<ZV_AYOperation> _operation;
    std::atomic<bool> _asyncLaunch;
};

using ZV__AYProxyRef = std::shared_ptr<ZV__AYProxy>;
