/*
 * Binds the generic web-service call to XML-RPC by keeping a method name beside the state of the
 * base class. Writing a request and reading a reply each make a protocol handler on the stack, so
 * no parser or writer state outlives a call. copyAgreement stores the name under the same key that
 * the dictionary constructor reads it from.
 */
#include "webservices/XMLRPCMethodInvocation.h"

#include <utility>

#include "webservices/WSKeys.h"
#include "webservices/XMLRPCProtocolHandler.h"

QD_XMLRPCQD_WebServiceMethodInvocation::QD_XMLRPCQD_WebServiceMethodInvocation(std::shared_ptr<qk::URL> url,
                                                                               std::optional<std::string> methodName)
    : methodName_(std::move(methodName)) {
    setServiceEndpoint(std::move(url));
}

QD_XMLRPCQD_WebServiceMethodInvocation::QD_XMLRPCQD_WebServiceMethodInvocation(const qk::Dictionary& agreement)
    : QD_WebServiceMethodInvocation(agreement) {
    if (const std::string* name = agreement.stringFor(QD_kWSAgreementMethodName)) methodName_ = *name;
}

qk::Dictionary QD_XMLRPCQD_WebServiceMethodInvocation::copyAgreement() const {
    qk::Dictionary agreement;
    agreement.set(QD_kWSAgreementProtocolType, QD_kWSXMLRPCProtocol);
    if (methodName_) agreement.set(QD_kWSAgreementMethodName, *methodName_);
    populateAgreement(agreement);
    return agreement;
}

qk::DataRef QD_XMLRPCQD_WebServiceMethodInvocation::constructMessage(std::optional<std::string>* contentType,
                                                                     std::optional<std::string>* error) {
    if (contentType) contentType->reset();
    QD_XMLRPCProtocolHandler handler;
    handler.setParent(this);
    std::optional<qk::Dictionary> values;
    std::optional<qk::Array> order;
    getParameters(&values, &order);
    // A call without a name still produces a document, with an empty methodName element.
    // Parameters and order that were not set go in as null, which createRequest treats differently
    // from an empty order.
    return handler.createRequest(methodName_.value_or(std::string()), values ? &*values : nullptr,
                                 order ? &*order : nullptr, nullptr, error);
}

void QD_XMLRPCQD_WebServiceMethodInvocation::parseReply(QD_WebServiceResult& result, const QD_XMLTreeRef& tree) {
    QD_XMLRPCProtocolHandler handler;
    handler.setParent(this);
    handler.parseReply(result, tree);
}
