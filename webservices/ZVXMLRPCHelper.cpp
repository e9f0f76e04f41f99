#include "webservices/ZVXMLRPCHelper.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "QuindleKit/QDWebServices.h"
#include "dav/DAVRequest.h"
#include "webservices/WSCValues.h"

namespace {

// The reader ignores the method name of a reply, but the C interface refuses a null one.
constexpr std::string_view kNoMethodName = "no method name required";

std::string_view textOf(QK_StringRef constant) {
    return {QK_StringGetUTF8(constant), QK_StringGetUTF8Length(constant)};
}

QK_OwnedRef xmlrpcHandler() { return QK_OwnedRef(QD_WSProtocolHandlerCreate(nullptr, QD_kWSXMLRPCProtocol)); }

// A fault code as an integer: numbers (fractions cut off, clamped to 32 bits) and decimal text.
int32_t faultCodeOf(const qk::Value& code) {
    constexpr double kMin = std::numeric_limits<int32_t>::min();
    constexpr double kMax = std::numeric_limits<int32_t>::max();
    if (std::optional<double> d = code.doubleIf()) {
        if (std::isnan(*d)) return 0;
        return static_cast<int32_t>(std::trunc(std::fmin(std::fmax(*d, kMin), kMax)));
    }
    if (const std::string* text = code.stringIf()) {
        std::string_view view = *text;
        while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
        if (!view.empty() && view.front() == '+') view.remove_prefix(1);
        int64_t n = 0;
        auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), n);
        if (ec == std::errc::result_out_of_range)
            return view.starts_with('-') ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
        if (ec != std::errc()) return 0;
        return static_cast<int32_t>(std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(),
                                                         std::numeric_limits<int32_t>::max()));
    }
    return 0;
}

}  // namespace

qk::DataRef ZV_ZVXMLRPCHelper::createXMLFrom(const qk::Dictionary& parameters, const qk::Array& order,
                                             std::string_view methodName) {
    QK_OwnedRef handler = xmlrpcHandler();
    QK_OwnedRef name(QK_createRef(std::string(methodName)));
    QK_OwnedRef params(QK_createRef(parameters));
    QK_OwnedRef paramOrder(QK_createRef(order));
    QK_OwnedRef document(QD_WSProtocolHandlerCopyRequestDocument(
        static_cast<QD_WSProtocolHandlerRef>(const_cast<void*>(handler.get())), static_cast<QK_StringRef>(name.get()),
        static_cast<QK_DictionaryRef>(params.get()), static_cast<QK_ArrayRef>(paramOrder.get()), nullptr));
    const QK_ValueBox* box = QK_ValueBox::from(document.get());
    return box ? box->value().dataRef() : nullptr;
}

std::optional<qk::Dictionary> ZV_ZVXMLRPCHelper::createReplyDictionaryFromResponse(const qk::Data* response) {
    if (!response) return std::nullopt;
    QK_OwnedRef handler = xmlrpcHandler();
    QK_OwnedRef name(QK_createRef(std::string(kNoMethodName)));
    QK_OwnedRef data(QK_createRef(qk::Data(response->bytes(), static_cast<size_t>(response->length()))));
    QK_OwnedRef reply(QD_WSProtocolHandlerCopyReplyDictionary(
        static_cast<QD_WSProtocolHandlerRef>(const_cast<void*>(handler.get())), static_cast<QK_StringRef>(name.get()),
        static_cast<QK_DataRef>(data.get())));
    const qk::Dictionary* dictionary = QK_dictionaryOf(reply.get());
    if (!dictionary) return std::nullopt;
    return *dictionary;
}

qk::Dictionary ZV_ZVXMLRPCHelper::createDictionaryFromResponse(const qk::Data& response,
                                                               std::shared_ptr<ZV_AYError>* fault) {
    if (fault) *fault = nullptr;
    std::optional<qk::Dictionary> reply = createReplyDictionaryFromResponse(&response);
    if (!reply) return {};
    if (fault) *fault = errorFromReplyDictionary(&*reply);
    const qk::Dictionary* result = reply->dictionaryFor(textOf(QD_kWSMethodInvocationResult));
    return result ? *result : qk::Dictionary();
}

std::shared_ptr<ZV_AYError> ZV_ZVXMLRPCHelper::errorFromReplyDictionary(const qk::Dictionary* reply) {
    if (!reply) return nullptr;
    const qk::Value* code = reply->find(textOf(QD_kWSFaultCode));
    if (!code && !reply->contains(textOf(QD_kWSFaultString))) return nullptr;
    return ZV_AYError::errorWithDomain(ZV_DAVXMLRPCDomain, code ? faultCodeOf(*code) : 0);
}
