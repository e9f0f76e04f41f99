// XML-RPC documents through the reply and request readers: a reply is always a dictionary
// (a result or a fault, never both), and whatever was read writes back and reads back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/WSFuzzSupport.h"
#include "webservices/WSDebug.h"
#include "webservices/WSHolders.h"
#include "webservices/WSKeys.h"
#include "webservices/XMLRPCProtocolHandler.h"

namespace {

// What the writer keeps: dates to the second, members whose names writers may carry.
bool sameAfterRoundTrip(const qk::Value& sent, const qk::Value& back) {
    if (sent.isDate() && back.isDate())
        return std::floor(sent.asDate().timeIntervalSinceReferenceDate()) ==
               back.asDate().timeIntervalSinceReferenceDate();
    if (sent.isArray() && back.isArray()) {
        const qk::Array& a = sent.asArray();
        const qk::Array& b = back.asArray();
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameAfterRoundTrip(a[i], b[i])) return false;
        return true;
    }
    if (sent.isDictionary() && back.isDictionary()) {
        size_t kept = 0;
        for (const auto& [key, value] : sent.asDictionary()) {
            if (!QD_isValidKey(key)) continue;
            ++kept;
            const qk::Value* other = back.asDictionary().find(key);
            if (!other || !sameAfterRoundTrip(value, *other)) return false;
        }
        return kept == back.asDictionary().size();
    }
    if (sent.isNumber() && back.isNumber() && sent.isInteger() == back.isInteger())
        return sent.isInteger() ? sent.integerIf() == back.integerIf() : sent.asDouble() == back.asDouble();
    return sent == back;
}

// A value read from a document writes back (unless it holds what XML-RPC cannot carry: the
// reader takes 64-bit integers and any double) and reads back the same.
void roundTrip(QD_XMLRPCProtocolHandler& handler, const qk::Value& value) {
    std::optional<std::string> error;
    const qk::DataRef document = handler.createReply(nullptr, &value, &error);
    QK_FUZZ_EXPECT(!document != !error);
    if (!document) return;
    const qk::Dictionary again = handler.parseReplyData("m", document->view(), QD_TextEncoding::UTF8, nullptr);
    const qk::Value* back = again.find(QD_kWSMethodInvocationResult);
    QK_FUZZ_EXPECT(back != nullptr);
    if (back) QK_FUZZ_EXPECT(sameAfterRoundTrip(value, *back));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool silenced = qk_fuzz::silenceWebServices();
    (void)silenced;

    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    QD_XMLRPCProtocolHandler handler;
    const qk::Dictionary reply = handler.parseReplyData("m", data, QD_TextEncoding::UTF8, nullptr);
    const bool isFault = reply.contains(QD_kWSResultIsFault);
    const qk::Value* result = reply.find(QD_kWSMethodInvocationResult);
    QK_FUZZ_EXPECT(isFault != (result != nullptr));
    if (isFault) QK_FUZZ_EXPECT(reply.find(QD_kWSFaultCode) && reply.find(QD_kWSFaultCode)->isNumber());
    if (result) roundTrip(handler, *result);

    std::optional<std::string> error;
    const auto request = handler.parsePostData(data, QD_TextEncoding::UTF8, &error);
    QK_FUZZ_EXPECT(!request == error.has_value());
    if (request) {
        const qk::Dictionary* parameters = request->dictionaryFor(QD_kWSMethodParameters);
        const qk::Array* order = request->arrayFor(QD_kWSMethodParameterOrder);
        QK_FUZZ_EXPECT(!parameters == !order);
        if (parameters && order) QK_FUZZ_EXPECT(parameters->size() == order->size());
    }
    return 0;
}
