/*
 * Wraps each message in an invocation that holds the operation strongly, then queues or launches
 * it by the flag's value at that moment.
 */
#include "async/AYProxy.h"

#include "async/AYOperation.h"
#include "platform/Format.h"

std::string ZV__AYInvocation::description() const {
    return qk::format("<%@ %p: %@ to %@>", className(), static_cast<const void*>(this), _selector, _target);
}

void ZV__AYProxy::dispatch() {
    send("dispatch", [](ZV_AYOperation& operation) { operation.dispatch(); });
}

void ZV__AYProxy::send(std::string selector, ZV__AYInvocation::Call call) {
    auto operation = _operation.lock();
    // Once the operation is gone the message is dropped silently; until then the lock keeps it
    // alive.
    if (!operation) return;
    auto invocation = std::make_shared<ZV__AYInvocation>(operation, std::move(selector), std::move(call));
    if (_asyncLaunch.load())
        ZV_AYOperation::pushInvocation(invocation);
    else
        operation->launchAsChild(*invocation);
}

std::string ZV__AYProxy::description() const {
    return qk::format("Async proxy for %@", _operation.lock());
}
