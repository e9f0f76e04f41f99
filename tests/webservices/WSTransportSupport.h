// What the transport tests share: XML-RPC calls to the test server, the run's certificate
// authority trusted for the length of a test, and the fault detail of a result.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/http/HTTPStream.h"
#include "support/XMLRPCServers.h"
#include "webservices/WSKeys.h"
#include "webservices/XMLRPCMethodInvocation.h"

class WSTransportTrustedCA {
public:
    explicit WSTransportTrustedCA(const std::string& caFile) : previous_(qk::HTTPStream::trustedCAFile()) {
        if (!caFile.empty()) qk::HTTPStream::setTrustedCAFile(caFile);
    }
    ~WSTransportTrustedCA() { qk::HTTPStream::setTrustedCAFile(previous_); }
    WSTransportTrustedCA(const WSTransportTrustedCA&) = delete;
    WSTransportTrustedCA& operator=(const WSTransportTrustedCA&) = delete;

private:
    std::optional<std::string> previous_;
};

// A call of the method with positional parameters.
inline std::unique_ptr<QD_XMLRPCQD_WebServiceMethodInvocation> wsTransportCall(const std::string& url,
                                                                               const std::string& method,
                                                                               const qk::Array& parameters = {}) {
    auto call = std::make_unique<QD_XMLRPCQD_WebServiceMethodInvocation>(qk::URL::URLWithString(url), method);
    qk::Dictionary values;
    qk::Array order;
    for (size_t i = 0; i < parameters.size(); ++i) {
        values.set("p" + std::to_string(i), parameters[i]);
        order.push_back(qk::Value("p" + std::to_string(i)));
    }
    call->setParameters(&values, &order);
    return call;
}

inline bool wsIsFault(const qk::Dictionary& result) { return result.find(QD_kWSResultIsFault) != nullptr; }

// "/FaultExtra" "msg", "domain" and "error" of a failure of the layer's own.
struct WSTransportFailure {
    std::string message;
    int32_t domain = 0;
    int32_t error = 0;
};
inline std::optional<WSTransportFailure> wsFailure(const qk::Dictionary& result) {
    const qk::Dictionary* extra = result.dictionaryFor(QD_kWSFaultExtra);
    if (!extra) return std::nullopt;
    WSTransportFailure failure;
    if (const std::string* message = extra->stringFor(QD_kWSStreamErrorMessage)) failure.message = *message;
    failure.domain = extra->get(QD_kWSStreamErrorDomain).asInt32();
    failure.error = extra->get(QD_kWSStreamErrorError).asInt32();
    return failure;
}
