// Callback ownership of the C interface: the result dictionary a host's callback receives is
// the host's to release, once; the callback's context is retained and released in pairs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "webservices/WSCInterface.h"
#include "webservices/WSCValues.h"

namespace {

QK_StringRef str(std::string_view text) { return QK_StringCreateWithUTF8(nullptr, text.data(), text.size()); }

struct Received {
    int retains = 0;
    int releases = 0;
    int callbacks = 0;
    QD_WSMethodInvocationRef invocation = nullptr;
    std::optional<qk::Dictionary> result;
};

void* retainReceived(void* info) {
    ++static_cast<Received*>(info)->retains;
    return info;
}
void releaseReceived(void* info) { ++static_cast<Received*>(info)->releases; }

void takeResult(QD_WSMethodInvocationRef invocation, void* info, QK_DictionaryRef result) {
    auto* received = static_cast<Received*>(info);
    ++received->callbacks;
    received->invocation = invocation;
    if (const qk::Dictionary* d = QK_dictionaryOf(result)) received->result = *d;
    QK_Release(result);  // the callback owns it; asan reports a leak or a second release
}

QK_OwnedRef makeCall() {
    QK_OwnedRef protocol(str("XML-RPC"));
    QK_OwnedRef urlText(str("http://127.0.0.1:9/RPC2"));
    QK_OwnedRef url(QK_URLCreateWithString(nullptr, static_cast<QK_StringRef>(urlText.get())));
    QK_OwnedRef method(str("echo"));
    return QK_OwnedRef(QD_WSMethodInvocationCreate(static_cast<QK_URLRef>(url.get()),
                                                   static_cast<QK_StringRef>(method.get()),
                                                   static_cast<QK_StringRef>(protocol.get())));
}

QD_WSMethodInvocationRef callRef(const QK_OwnedRef& owned) {
    return static_cast<QD_WSMethodInvocationRef>(const_cast<void*>(owned.get()));
}

TEST(WSCInterfaceCallback, TheHostOwnsTheResultAndTheContextIsKeptInPairs) {
    Received received;
    {
        QK_OwnedRef call = makeCall();
        ASSERT_TRUE(call);
        const QD_WSClientContext context{0, &received, retainReceived, releaseReceived, nullptr};
        QD_WSMethodInvocationSetCallBack(callRef(call), takeResult, &context);
        EXPECT_EQ(received.retains, 1);

        QD_WebServiceResult result;
        result.dictionary().set("/Result", qk::Dictionary{{"k", qk::Array{1, "two"}}});
        QD_methodInvocationOf(callRef(call))->doCallback(result);
        EXPECT_EQ(received.callbacks, 1);
        EXPECT_EQ(received.invocation, callRef(call));  // the handle, not the working object
        ASSERT_TRUE(received.result);
        EXPECT_EQ(*received.result, result.dictionary());

        // A new callback lets go of the old context first.
        QD_WSMethodInvocationSetCallBack(callRef(call), takeResult, &context);
        EXPECT_EQ(received.retains, 2);
        EXPECT_EQ(received.releases, 1);
    }
    // Releasing the handle ends the last registration.
    EXPECT_EQ(received.retains, received.releases);
}

TEST(WSCInterfaceCallback, HandleAndWorkingObjectPointAtEachOther) {
    QK_OwnedRef call = makeCall();
    QD_WebServiceMethodInvocation* object = QD_methodInvocationOf(callRef(call));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->handle(), static_cast<const QD_CPlusKXObject*>(call.get()));
    EXPECT_EQ(static_cast<const void*>(static_cast<QD_CPlusKXObject*>(callRef(call))), call.get());
    EXPECT_EQ(QK_GetTypeID(call.get()), QD_WSMethodInvocationGetTypeID());
    EXPECT_EQ(qk::RunLoop::kDefaultMode, "QKRunLoopDefaultMode");  // QK_RunLoopDefaultMode's text
}

}  // namespace
