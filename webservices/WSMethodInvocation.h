// A method call: one call to a service URL, its parameters, its callback and the run-loop
// source that performs it; and the result of a call, success or fault.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuindleKit/Data.h"
#include "QuindleKit/RunLoop.h"
#include "QuindleKit/URL.h"
#include "QuindleKit/Value.h"
#include "platform/http/HTTPStream.h"
#include "webservices/WSKeys.h"
#include "webservices/WSRunLoopSource.h"
#include "webservices/WSSerializerBase.h"
#include "webservices/WSTextEncoding.h"
#include "webservices/WSXMLTree.h"

// The result of a call: one dictionary with the keys of a reply dictionary (WSKeys.h).
class QD_WebServiceResult {
public:
    QD_WebServiceResult() = default;
    virtual ~QD_WebServiceResult() = default;

    qk::Dictionary& dictionary() { return dictionary_; }
    const qk::Dictionary& dictionary() const { return dictionary_; }

    // Stores the number as a 32-bit integer.
    void addNumberToResult(std::string_view key, int32_t value);

    // A failure of the layer's own: "/FaultString" "/KXStreamFault", "/FaultCode" -65794 and
    // "/FaultExtra" {"msg", "domain", "error"}; the first form uses domain 2 and error -65794,
    // the stream-error form the message "Stream Error".
    void becomeFault(std::string_view message);
    void becomeFault(std::string_view message, int32_t domain, int32_t error);
    void becomeFault(const qk::StreamError& streamError);
    // A fault of the peer's: the message and code as they are, "/FaultExtra" the detail data
    // decoded as text in the encoding (left out without detail data or when it is not text).
    void becomeFault(std::string_view message, int32_t code, const qk::Data* detail, QD_TextEncoding encoding);

    // {"msg": message, "domain": domain, "error": error}, the numbers 32-bit integers.
    static qk::Dictionary copyStreamErrorDict(std::string_view message, int32_t domain, int32_t error);

private:
    qk::Dictionary dictionary_;
};

// (handle, context info, result dictionary): the callback owns the dictionary it receives.
using QD_WSMethodInvocationCallback =
    std::function<void(QD_CPlusKXObject* handle, void* info, qk::Dictionary result)>;

class QD_WebServiceMethodInvocation : public QD_WSSerializerBase {
public:
    QD_WebServiceMethodInvocation() = default;
    // From an agreement dictionary (copyAgreement): "ServiceURL" (made without a base URL),
    // "ParamOrder" and "ParamValues" as they are, every entry of "Properties" as a property.
    explicit QD_WebServiceMethodInvocation(const qk::Dictionary& agreement);
    ~QD_WebServiceMethodInvocation() override;

    virtual void setServiceEndpoint(std::shared_ptr<qk::URL> url);
    virtual const std::shared_ptr<qk::URL>& getServiceURL() const { return serviceURL_; }
    // The values (none allowed) and the order; without an order the values' keys in their own
    // order, or none without values either.
    virtual void setParameters(const qk::Dictionary* values, const qk::Array* order);
    // Copies of the values and the order, nullopt for those not set; null out-parameters skipped.
    virtual void getParameters(std::optional<qk::Dictionary>* values, std::optional<qk::Array>* order) const;

    // The dictionary that describes the call, from which the agreement constructor remakes it.
    virtual qk::Dictionary copyAgreement() const = 0;
    // The request body; *contentType may be set (left nullopt it means "text/xml"). Null data with
    // *error set when the request cannot be written.
    virtual qk::DataRef constructMessage(std::optional<std::string>* contentType,
                                         std::optional<std::string>* error) = 0;
    // Reads the parsed reply into the result.
    virtual void parseReply(QD_WebServiceResult& result, const QD_XMLTreeRef& tree) = 0;
    // A new source that performs this call, or null when none can be made.
    virtual std::unique_ptr<QD_WSRunLoopSource> createRunLoopSource() = 0;

    // Adds "ServiceURL" (when there is a URL), "ParamOrder" and "ParamValues" (when set) and
    // "Properties".
    void populateAgreement(qk::Dictionary& agreement) const;
    // The source, made by createRunLoopSource on the first call (null when it gives none).
    QD_WSRunLoopSource* getSource();
    // Stores the callback; the context is copied and kept (a null context zeroes it).
    void setCallback(QD_WSMethodInvocationCallback callback, const QD_WSClientContext* context);
    // Hands a copy of the result's dictionary to the callback, when one is set.
    void doCallback(const QD_WebServiceResult& result);

    // Makes the source when needed, adds it to the run loop in the mode and signals it, so the
    // call starts at the next run of that loop in that mode. Nothing when no source can be made.
    void scheduleWithRunLoop(const qk::RunLoopRef& runLoop, const std::string& mode);
    // Removes the source from the run loop in the mode, when the call has one.
    void unscheduleFromRunLoop(const qk::RunLoopRef& runLoop, const std::string& mode);
    // Performs the call on the calling thread's run loop in the private mode "WSSYNC" and answers
    // the result dictionary; the callback set before is gone afterwards. A call without a
    // transport, or one already performed, answers a fault at once.
    qk::Dictionary invoke();

private:
    std::shared_ptr<qk::URL> serviceURL_;
    std::optional<qk::Array> parameterOrder_;
    std::optional<qk::Dictionary> parameterValues_;
    QD_WSMethodInvocationCallback callback_;
    QD_WSClientContext callbackContext_{};
    std::unique_ptr<QD_WSRunLoopSource> source_;
};
