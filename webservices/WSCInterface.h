// The handles of the web-services C interface: each a counted object of a registered runtime
// class that owns one working object and is that object's back pointer (handle()).
#pragma once

#include <memory>

#include "webservices/WSMethodInvocation.h"
#include "webservices/WSOpaque.h"
#include "webservices/WSProtocolHandler.h"

struct QD_OpaqueQD_WSProtocolHandlerRef final : QD_CPlusKXObject {
    explicit QD_OpaqueQD_WSProtocolHandlerRef(std::unique_ptr<QD_WSProtocolHandler> handler);
    ~QD_OpaqueQD_WSProtocolHandlerRef() override;
    std::unique_ptr<QD_WSProtocolHandler> object;
};

struct QD_OpaqueQD_WSMethodInvocationRef final : QD_CPlusKXObject {
    explicit QD_OpaqueQD_WSMethodInvocationRef(std::unique_ptr<QD_WebServiceMethodInvocation> invocation);
    ~QD_OpaqueQD_WSMethodInvocationRef() override;
    std::unique_ptr<QD_WebServiceMethodInvocation> object;
};

// The working object behind a handle, or null.
inline QD_WSProtocolHandler* QD_protocolHandlerOf(QD_WSProtocolHandlerRef ref) { return ref ? ref->object.get() : nullptr; }
inline QD_WebServiceMethodInvocation* QD_methodInvocationOf(QD_WSMethodInvocationRef ref) {
    return ref ? ref->object.get() : nullptr;
}
