// An XML-RPC method call: the request is written and the reply read by a temporary XML-RPC
// protocol handler whose parent is the call, so the call's properties and overrides apply.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "webservices/WSMethodInvocation.h"

class QD_XMLRPCQD_WebServiceMethodInvocation : public QD_WebServiceMethodInvocation {
public:
    QD_XMLRPCQD_WebServiceMethodInvocation(std::shared_ptr<qk::URL> url, std::optional<std::string> methodName);
    // As the base, and the method name from "MethodName".
    explicit QD_XMLRPCQD_WebServiceMethodInvocation(const qk::Dictionary& agreement);

    const std::optional<std::string>& methodName() const { return methodName_; }

    // "ProtocolType" "XML-RPC", "MethodName" (when there is one) and the base's entries.
    qk::Dictionary copyAgreement() const override;
    // The methodCall document of the name, the parameter values and their order.
    qk::DataRef constructMessage(std::optional<std::string>* contentType, std::optional<std::string>* error) override;
    void parseReply(QD_WebServiceResult& result, const QD_XMLTreeRef& tree) override;
    // The HTTP transport source of this call (XMLRPCRunLoopSource*.cpp).
    std::unique_ptr<QD_WSRunLoopSource> createRunLoopSource() override;

private:
    std::optional<std::string> methodName_;
};
