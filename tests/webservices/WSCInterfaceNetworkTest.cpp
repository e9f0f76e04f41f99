// Method calls through the C interface against the Python XML-RPC server: synchronous, on a
// run loop, and a call that cannot be sent.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QuindleKit/QDWebServices.h"
#include "QuindleKit/QKValues.h"
#include "support/XMLRPCServers.h"
#include "WSCInterfaceTestSupport.h"

namespace {

using Owned = qk::test::QKOwned;
using qk::test::str;
using qk::test::text;
// Casts and nothing more: the count is unchanged, so the handle is good for as long as `owned`
// lives and must not be released through this result.
QD_WSMethodInvocationRef callRef(const Owned& owned) {
    return static_cast<QD_WSMethodInvocationRef>(const_cast<void*>(owned.get()));
}

// The URL and name objects are released on return while the call lives on, so the call has to hold
// what it needs of them itself. Text the URL parser refuses becomes a null URL and then a null
// call, so a caller with a doubtful URL must test the result.
Owned makeCall(const std::string& url, const char* method) {
    Owned urlText(str(url));
    Owned u(QK_URLCreateWithString(nullptr, static_cast<QK_StringRef>(urlText.get())));
    Owned name(str(method));
    return Owned(QD_WSMethodInvocationCreate(static_cast<QK_URLRef>(u.get()), static_cast<QK_StringRef>(name.get()),
                                             QD_kWSXMLRPCProtocol));
}

// echo(value): one positional parameter.
void setSingleParameter(const Owned& call, QK_TypeRef value) {
    // The same string object serves as dictionary key and as order entry; the order array names
    // parameters by key, so the two must agree in text.
    Owned name(str("value"));
    const QK_StringRef keys[] = {static_cast<QK_StringRef>(name.get())};
    const QK_TypeRef values[] = {value};
    Owned params(QK_DictionaryCreate(nullptr, keys, values, 1));
    const QK_TypeRef order[] = {name.get()};
    Owned paramOrder(QK_ArrayCreate(nullptr, order, 1));
    QD_WSMethodInvocationSetParameters(callRef(call), static_cast<QK_DictionaryRef>(params.get()),
                                       static_cast<QK_ArrayRef>(paramOrder.get()));
}

// Tallies what the library does with one client context. The library sees it as a bare `info`
// pointer, so it must be declared before the call that uses it and outlive that call.
struct Received {
    int retains = 0;
    int releases = 0;
    int callbacks = 0;
    std::string result;
};
// The returned pointer is the same `info`, so the callback and the release function count in the
// same struct as this one.
void* retainReceived(void* info) {
    ++static_cast<Received*>(info)->retains;
    return info;
}
void releaseReceived(void* info) { ++static_cast<Received*>(info)->releases; }
// The result dictionary belongs to the callback, which therefore releases it, after the text has
// been copied into `received`. Stopping the loop is what lets a test waiting in
// QK_RunLoopRunInMode go on.
void takeResult(QD_WSMethodInvocationRef, void* info, QK_DictionaryRef result) {
    auto* received = static_cast<Received*>(info);
    ++received->callbacks;
    received->result = text(QK_DictionaryGetValue(result, QD_kWSMethodInvocationResult));
    QK_Release(result);
    QK_RunLoopStop(QK_RunLoopGetCurrent());
}

// Sets a host callback first and then invokes synchronously, to show that the result comes back as
// the return value and the host's callback is let go without being run.
TEST(WSCInterfaceNetwork, SynchronousInvokeAnswersTheResultAndDropsTheCallback) {
    std::unique_ptr<qk::test::XMLRPCServer> server;
    QK_START_PEER(server, qk::test::xmlrpcServerStarter());
    Owned call = makeCall(server->url(), "echo");
    ASSERT_TRUE(call);
    // Holds a two-byte UTF-8 letter and the characters XML must escape, so an error in encoding or
    // escaping on either way would change the echoed text.
    Owned hello(str("h\xc3\xa9llo <&>"));
    setSingleParameter(call, hello.get());
    Received received;
    const QD_WSClientContext context{0, &received, retainReceived, releaseReceived, nullptr};
    QD_WSMethodInvocationSetCallBack(callRef(call), takeResult, &context);

    Owned result(QD_WSMethodInvocationInvoke(callRef(call)));
    ASSERT_TRUE(result);
    auto r = static_cast<QK_DictionaryRef>(result.get());
    EXPECT_FALSE(QD_WSMethodResultIsFault(r));
    EXPECT_EQ(text(QK_DictionaryGetValue(r, QD_kWSMethodInvocationResult)), "h\xc3\xa9llo <&>");
    EXPECT_EQ(received.callbacks, 0);  // invoke's own callback took the result
    EXPECT_EQ(received.retains, 1);
    EXPECT_EQ(received.releases, 1);  // and the host's callback is gone
}

TEST(WSCInterfaceNetwork, ScheduledCallCallsBackOnTheRunLoop) {
    std::unique_ptr<qk::test::XMLRPCServer> server;
    QK_START_PEER(server, qk::test::xmlrpcServerStarter());
    // Declared outside the block so that the counts can still be read once the call is gone.
    Received received;
    {
        Owned call = makeCall(server->url(), "echo");
        Owned word(str("scheduled"));
        setSingleParameter(call, word.get());
        const QD_WSClientContext context{0, &received, retainReceived, releaseReceived, nullptr};
        QD_WSMethodInvocationSetCallBack(callRef(call), takeResult, &context);
        QD_WSMethodInvocationScheduleWithRunLoop(callRef(call), QK_RunLoopGetCurrent(), QK_RunLoopDefaultMode);
        // A run can end before the callback has come, so the loop runs again until it has. A run
        // that lasts the full 60 seconds breaks out, and the test then fails on `callbacks` being
        // 0 instead of hanging.
        while (received.callbacks == 0)
            if (QK_RunLoopRunInMode(QK_RunLoopDefaultMode, 60, false) == QK_RunLoopRunTimedOut) break;
        // Names the same loop and mode as the scheduling above, and comes before the block's end
        // releases the call.
        QD_WSMethodInvocationUnscheduleFromRunLoop(callRef(call), QK_RunLoopGetCurrent(), QK_RunLoopDefaultMode);
    }
    EXPECT_EQ(received.callbacks, 1);
    EXPECT_EQ(received.result, "scheduled");
    // One retain at registration and one release by the time the call is gone: the context is
    // given back exactly once, even though its callback did run.
    EXPECT_EQ(received.retains, 1);
    EXPECT_EQ(received.releases, 1);
}

// The server's `fault` method is sent a code and a text and answers with a fault made of them, so
// the values checked below have travelled both ways. Invoke reports this as a dictionary marked as
// a fault, not as null.
TEST(WSCInterfaceNetwork, PeerFaultIsAFaultDictionary) {
    std::unique_ptr<qk::test::XMLRPCServer> server;
    QK_START_PEER(server, qk::test::xmlrpcServerStarter());
    Owned call = makeCall(server->url(), "fault");
    Owned code(QK_NumberCreateInt32(nullptr, 4)), why(str("too many parameters"));
    Owned a(str("code")), b(str("text"));
    const QK_StringRef keys[] = {static_cast<QK_StringRef>(a.get()), static_cast<QK_StringRef>(b.get())};
    const QK_TypeRef values[] = {code.get(), why.get()};
    Owned params(QK_DictionaryCreate(nullptr, keys, values, 2));
    const QK_TypeRef order[] = {a.get(), b.get()};
    Owned paramOrder(QK_ArrayCreate(nullptr, order, 2));
    QD_WSMethodInvocationSetParameters(callRef(call), static_cast<QK_DictionaryRef>(params.get()),
                                       static_cast<QK_ArrayRef>(paramOrder.get()));
    Owned result(QD_WSMethodInvocationInvoke(callRef(call)));
    auto r = static_cast<QK_DictionaryRef>(result.get());
    EXPECT_TRUE(QD_WSMethodResultIsFault(r));
    // Compares number objects by value: the 4 sent as `code` must come back as a number equal to
    // 4, not as text.
    EXPECT_TRUE(QK_Equal(QK_DictionaryGetValue(r, QD_kWSFaultCode), code.get()));
    EXPECT_EQ(text(QK_DictionaryGetValue(r, QD_kWSFaultString)), "too many parameters");
}

TEST(WSCInterfaceNetwork, URLWithoutHostIsAFaultOfTheLayersOwn) {
    // Counts the URLs that got as far as an invoke. Without the check after the loop, a parser
    // refusing all three texts would let the test pass with nothing tried.
    int invoked = 0;
    for (const char* url : {"http:///RPC2", "http:/RPC2", "http://:8080/RPC2"}) {
        Owned call = makeCall(url, "echo");
        if (!call) continue;  // the URL parser refused the text: nothing to invoke
        ++invoked;
        Owned result(QD_WSMethodInvocationInvoke(callRef(call)));
        auto r = static_cast<QK_DictionaryRef>(result.get());
        ASSERT_TRUE(QD_WSMethodResultIsFault(r)) << url;
        EXPECT_EQ(text(QK_DictionaryGetValue(r, QD_kWSFaultString)), "/KXStreamFault") << url;
        // The readable message sits one level down: the fault string names the kind of fault, and
        // the extra dictionary carries the text under its own key. `extra` is borrowed from
        // `result` and is not released here.
        auto extra = static_cast<QK_DictionaryRef>(QK_DictionaryGetValue(r, QD_kWSFaultExtra));
        EXPECT_EQ(text(QK_DictionaryGetValue(extra, QD_kWSStreamErrorMessage)), "Missing host in URL") << url;
    }
    EXPECT_GT(invoked, 0);
}

}  // namespace
