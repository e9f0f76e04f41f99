#include "webservices/WSMethodInvocation.h"

#include <utility>

#include "webservices/WSHolders.h"

void QD_WebServiceResult::addNumberToResult(std::string_view key, int32_t value) {
    dictionary_.set(std::string(key), qk::Value::int32(value));
}

qk::Dictionary QD_WebServiceResult::copyStreamErrorDict(std::string_view message, int32_t domain, int32_t error) {
    qk::Dictionary extra;
    extra.set(QD_kWSStreamErrorMessage, std::string(message));
    extra.set(QD_kWSStreamErrorDomain, qk::Value::int32(domain));
    extra.set(QD_kWSStreamErrorError, qk::Value::int32(error));
    return extra;
}

void QD_WebServiceResult::becomeFault(std::string_view message) { becomeFault(message, 2, QD_kWSStreamFaultCode); }

void QD_WebServiceResult::becomeFault(std::string_view message, int32_t domain, int32_t error) {
    dictionary_.set(QD_kWSResultIsFault, true);
    dictionary_.set(QD_kWSFaultString, QD_kWSNetworkStreamFaultString);
    dictionary_.set(QD_kWSFaultCode, qk::Value::int32(QD_kWSStreamFaultCode));
    dictionary_.set(QD_kWSFaultExtra, copyStreamErrorDict(message, domain, error));
}

void QD_WebServiceResult::becomeFault(const qk::StreamError& streamError) {
    becomeFault("Stream Error", streamError.domain, streamError.code);
}

void QD_WebServiceResult::becomeFault(std::string_view message, int32_t code, const qk::Data* detail,
                                      QD_TextEncoding encoding) {
    dictionary_.set(QD_kWSResultIsFault, true);
    dictionary_.set(QD_kWSFaultString, std::string(message));
    dictionary_.set(QD_kWSFaultCode, qk::Value::int32(code));
    if (detail)
        if (auto text = QD_decodeText(detail->view(), encoding)) dictionary_.set(QD_kWSFaultExtra, std::move(*text));
}

QD_WebServiceMethodInvocation::QD_WebServiceMethodInvocation(const qk::Dictionary& agreement) {
    if (const std::string* url = agreement.stringFor(QD_kWSAgreementServiceURL))
        serviceURL_ = QD_AutoURL(*url).getRef();
    if (const qk::Array* order = agreement.arrayFor(QD_kWSAgreementParamOrder)) parameterOrder_ = *order;
    if (const qk::Dictionary* values = agreement.dictionaryFor(QD_kWSAgreementParamValues)) parameterValues_ = *values;
    if (const qk::Dictionary* properties = agreement.dictionaryFor(QD_kWSAgreementProperties))
        for (const auto& [key, value] : *properties) setProperty(key, value);
}

QD_WebServiceMethodInvocation::~QD_WebServiceMethodInvocation() {
    source_.reset();
    releaseContext(callbackContext_);
}

void QD_WebServiceMethodInvocation::setServiceEndpoint(std::shared_ptr<qk::URL> url) { serviceURL_ = std::move(url); }

void QD_WebServiceMethodInvocation::setParameters(const qk::Dictionary* values, const qk::Array* order) {
    parameterValues_ = values ? std::optional<qk::Dictionary>(*values) : std::nullopt;
    if (order)
        parameterOrder_ = *order;
    else if (values)
        parameterOrder_ = QD_copyDictionaryKeys(*values);
    else
        parameterOrder_.reset();
}

void QD_WebServiceMethodInvocation::getParameters(std::optional<qk::Dictionary>* values,
                                                  std::optional<qk::Array>* order) const {
    if (values) *values = parameterValues_;
    if (order) *order = parameterOrder_;
}

void QD_WebServiceMethodInvocation::populateAgreement(qk::Dictionary& agreement) const {
    if (serviceURL_) agreement.set(QD_kWSAgreementServiceURL, serviceURL_->absoluteString());
    if (parameterOrder_) agreement.set(QD_kWSAgreementParamOrder, *parameterOrder_);
    if (parameterValues_) agreement.set(QD_kWSAgreementParamValues, *parameterValues_);
    agreement.set(QD_kWSAgreementProperties, properties());
}

QD_WSRunLoopSource* QD_WebServiceMethodInvocation::getSource() {
    if (!source_) source_ = createRunLoopSource();
    return source_.get();
}

void QD_WebServiceMethodInvocation::setCallback(QD_WSMethodInvocationCallback callback,
                                                const QD_WSClientContext* context) {
    callback_ = std::move(callback);
    releaseContext(callbackContext_);
    retainContext(callbackContext_, context);
}

void QD_WebServiceMethodInvocation::doCallback(const QD_WebServiceResult& result) {
    if (callback_) callback_(handle(), callbackContext_.info, result.dictionary());
}

void QD_WebServiceMethodInvocation::scheduleWithRunLoop(const qk::RunLoopRef& runLoop, const std::string& mode) {
    QD_WSRunLoopSource* source = getSource();
    if (!source || !runLoop) return;
    source->addToRunLoop(runLoop, mode);
    source->signal();
}

void QD_WebServiceMethodInvocation::unscheduleFromRunLoop(const qk::RunLoopRef& runLoop, const std::string& mode) {
    if (source_) source_->removeFromRunLoop(runLoop, mode);
}

qk::Dictionary QD_WebServiceMethodInvocation::invoke() {
    static const std::string kSyncMode = "WSSYNC";
    QD_WSRunLoopSource* source = getSource();
    // Without a source, or with one that has handed its result over, nothing would ever fill
    // the slot: waiting for it would never end.
    if (!source || source->hasFinished()) {
        QD_WebServiceResult result;
        result.becomeFault(source ? "Method call already performed" : "No transport for this method call");
        setCallback(nullptr, nullptr);
        return result.dictionary();
    }
    std::optional<qk::Dictionary> slot;
    setCallback([&slot](QD_CPlusKXObject*, void*, qk::Dictionary result) { slot = std::move(result); }, nullptr);
    const qk::RunLoopRef runLoop = qk::RunLoop::current();
    scheduleWithRunLoop(runLoop, kSyncMode);
    while (!slot && !source->hasFinished()) runLoop->runMode(kSyncMode, 1e30, true);
    unscheduleFromRunLoop(runLoop, kSyncMode);
    setCallback(nullptr, nullptr);
    if (!slot) {
        QD_WebServiceResult result;
        result.becomeFault("Method call already performed");
        return result.dictionary();
    }
    return std::move(*slot);
}
