// The web-services C interface and the C values, seen the way a host sees them: only the two
// public C headers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuindleKit/QDWebServices.h"
#include "QuindleKit/QKValues.h"
#include "WSCInterfaceTestSupport.h"

namespace {

using Owned = qk::test::QKOwned;
using qk::test::str;
using qk::test::text;
// The length is passed along, so zero bytes inside the text count as data. The view often points
// into a temporary string that ends with the calling statement, so the data object must have its
// own copy of the bytes.
QK_DataRef makeData(std::string_view bytes) {
    return QK_DataCreate(nullptr, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
// Built from pointer and length, since data has no terminator and may hold zero bytes. The copy
// stays good after the data object is released.
std::string bytesOf(QK_DataRef d) {
    return std::string(reinterpret_cast<const char*>(QK_DataGetBytePtr(d)), QK_DataGetLength(d));
}
// A borrowed handle, like the one from callRef: `owned` keeps the reference and must outlive its
// use.
QD_WSProtocolHandlerRef handlerRef(const Owned& owned) {
    return static_cast<QD_WSProtocolHandlerRef>(const_cast<void*>(owned.get()));
}
QD_WSMethodInvocationRef callRef(const Owned& owned) {
    return static_cast<QD_WSMethodInvocationRef>(const_cast<void*>(owned.get()));
}

// ---- values ----

TEST(WSCInterfaceValues, NumbersKeepTheirKindAndConvertOnlyExactly) {
    // Four numbers chosen for their conversions: -7 fits everywhere, 1 << 40 (1099511627776) is
    // beyond the int32 limit of 2147483647, 2.5 has a fraction, and -7.0 is a double with a whole
    // value.
    Owned i32(QK_NumberCreateInt32(nullptr, -7));
    Owned i64(QK_NumberCreateInt64(nullptr, int64_t{1} << 40));
    Owned dbl(QK_NumberCreateDouble(nullptr, 2.5));
    Owned whole(QK_NumberCreateDouble(nullptr, -7.0));
    EXPECT_EQ(QK_NumberGetKind(static_cast<QK_NumberRef>(i32.get())), QK_NumberKindInt32);
    EXPECT_EQ(QK_NumberGetKind(static_cast<QK_NumberRef>(i64.get())), QK_NumberKindInt64);
    EXPECT_EQ(QK_NumberGetKind(static_cast<QK_NumberRef>(dbl.get())), QK_NumberKindDouble);
    int32_t n = 99;
    EXPECT_TRUE(QK_NumberGetInt32(static_cast<QK_NumberRef>(i32.get()), &n));
    EXPECT_EQ(n, -7);
    // Set back to a value none of the numbers has, so that the check for 99 further down proves
    // that a refused conversion leaves the output alone.
    n = 99;
    EXPECT_FALSE(QK_NumberGetInt32(static_cast<QK_NumberRef>(i64.get()), &n));  // out of range
    EXPECT_FALSE(QK_NumberGetInt32(static_cast<QK_NumberRef>(dbl.get()), &n));  // a fraction
    EXPECT_EQ(n, 99);
    double d = 0;
    EXPECT_TRUE(QK_NumberGetDouble(static_cast<QK_NumberRef>(i32.get()), &d));
    EXPECT_EQ(d, -7.0);
    // Equality goes by value across kinds: the int32 -7 equals the double -7.0, although their
    // kinds differ.
    EXPECT_TRUE(QK_Equal(i32.get(), whole.get()));
    EXPECT_FALSE(QK_Equal(i32.get(), dbl.get()));
    // All number kinds share one type ID; QK_NumberGetKind is what tells them apart.
    EXPECT_EQ(QK_GetTypeID(i64.get()), QK_NumberGetTypeID());
}

TEST(WSCInterfaceValues, StringsDataDatesAndURLs) {
    Owned s(str("caf\xc3\xa9"));
    EXPECT_EQ(text(s.get()), "caf\xc3\xa9");
    // The byte 0xFF occurs in no UTF-8 text, so creation fails with null instead of replacing the
    // byte.
    EXPECT_EQ(QK_StringCreateWithUTF8(nullptr, "\xff", 1), nullptr);  // not UTF-8
    // The explicit length makes the zero byte an ordinary character: the string is 3 bytes long,
    // not 1 as a C string would be.
    Owned embedded(QK_StringCreateWithUTF8(nullptr, "a\0b", 3));
    EXPECT_EQ(QK_StringGetUTF8Length(static_cast<QK_StringRef>(embedded.get())), 3u);

    // The length 3 is given to std::string as well; without it the literal would end at its
    // leading zero byte and the test would compare empty data.
    Owned d(makeData(std::string("\0\1\2", 3)));
    EXPECT_EQ(bytesOf(static_cast<QK_DataRef>(d.get())), std::string("\0\1\2", 3));
    Owned date(QK_DateCreate(nullptr, 12.5));
    EXPECT_EQ(QK_DateGetAbsoluteTime(static_cast<QK_DateRef>(date.get())), 12.5);

    Owned urlText(str("http://example.test:8080/a%20b?q=1"));
    Owned url(QK_URLCreateWithString(nullptr, static_cast<QK_StringRef>(urlText.get())));
    ASSERT_TRUE(url);
    // The text comes back as it went in: port and query are kept and %20 is not decoded to a
    // space.
    Owned back(QK_URLCopyAbsoluteString(static_cast<QK_URLRef>(url.get())));
    EXPECT_EQ(text(back.get()), "http://example.test:8080/a%20b?q=1");
    // A bare space in the host is refused with null, in contrast to the escaped one in the path
    // above.
    Owned bad(str("http://exa mple/"));
    EXPECT_EQ(QK_URLCreateWithString(nullptr, static_cast<QK_StringRef>(bad.get())), nullptr);
    EXPECT_EQ(QK_GetTypeID(url.get()), QK_URLGetTypeID());

    // Every kind has its own type.
    const std::vector<QK_TypeID> ids = {QK_StringGetTypeID(), QK_NumberGetTypeID(), QK_BooleanGetTypeID(),
                                        QK_NullGetTypeID(),   QK_DateGetTypeID(),   QK_DataGetTypeID(),
                                        QK_ArrayGetTypeID(),  QK_DictionaryGetTypeID(), QK_URLGetTypeID(),
                                        QD_WSProtocolHandlerGetTypeID(), QD_WSMethodInvocationGetTypeID()};
    // Compares each pair once, 55 pairs for the 11 IDs. Type checks at run time rest on these
    // being distinct, since a C host can cast any reference to any other.
    for (size_t i = 0; i < ids.size(); ++i)
        for (size_t j = i + 1; j < ids.size(); ++j) EXPECT_NE(ids[i], ids[j]) << i << " " << j;
}

// Walks through the ownership rules of arrays and dictionaries: what they accept, what they lend
// out, and which objects no release can destroy.
TEST(WSCInterfaceValues, ContainersGiveBorrowedElementsAndSharedConstantsSurviveRelease) {
    Owned one(QK_NumberCreateInt32(nullptr, 1));
    Owned name(str("name"));
    const QK_TypeRef elements[] = {one.get(), QK_BooleanTrue, QK_Null, name.get()};
    Owned array(QK_ArrayCreate(nullptr, elements, 4));
    ASSERT_TRUE(array);
    EXPECT_EQ(QK_ArrayGetCount(static_cast<QK_ArrayRef>(array.get())), 4u);
    EXPECT_TRUE(QK_Equal(QK_ArrayGetValueAtIndex(static_cast<QK_ArrayRef>(array.get()), 0), one.get()));
    // Compares pointers, not values: the array hands back the shared constant itself, so a host
    // may test for true or null by identity.
    EXPECT_EQ(QK_ArrayGetValueAtIndex(static_cast<QK_ArrayRef>(array.get()), 1), QK_BooleanTrue);
    EXPECT_EQ(QK_ArrayGetValueAtIndex(static_cast<QK_ArrayRef>(array.get()), 2), QK_Null);
    // Borrowed: the same object each time, alive as long as the array.
    EXPECT_EQ(QK_ArrayGetValueAtIndex(static_cast<QK_ArrayRef>(array.get()), 3),
              QK_ArrayGetValueAtIndex(static_cast<QK_ArrayRef>(array.get()), 3));
    // Index 4 is one past the end of four elements; it answers null instead of reading beyond the
    // array.
    EXPECT_EQ(QK_ArrayGetValueAtIndex(static_cast<QK_ArrayRef>(array.get()), 4), nullptr);
    // One null element makes the whole creation fail. An empty place in a container has to be
    // written as QK_Null.
    const QK_TypeRef withNull[] = {one.get(), nullptr};
    EXPECT_EQ(QK_ArrayCreate(nullptr, withNull, 2), nullptr);

    // Mixes a host's own string with a library constant as keys, and an array with a number as
    // values, to show that both sorts can be used side by side.
    const QK_StringRef keys[] = {static_cast<QK_StringRef>(name.get()), QD_kWSFaultCode};
    const QK_TypeRef values[] = {array.get(), one.get()};
    Owned dict(QK_DictionaryCreate(nullptr, keys, values, 2));
    ASSERT_TRUE(dict);
    auto d = static_cast<QK_DictionaryRef>(dict.get());
    EXPECT_EQ(QK_DictionaryGetCount(d), 2u);
    // A fresh string with the text of QD_kWSFaultCode finds the entry stored under the constant,
    // so keys are matched by text and not by address.
    Owned faultCodeText(str("/FaultCode"));
    EXPECT_TRUE(QK_Equal(QK_DictionaryGetValue(d, static_cast<QK_StringRef>(faultCodeText.get())), one.get()));
    EXPECT_TRUE(QK_Equal(QK_DictionaryGetValue(d, static_cast<QK_StringRef>(name.get())), array.get()));
    // The caller supplies the room: both arrays need a slot for each entry, here the 2 that
    // QK_DictionaryGetCount gave. The keys and values written there are borrowed from the
    // dictionary, so nothing is released.
    QK_StringRef gotKeys[2] = {};
    QK_TypeRef gotValues[2] = {};
    QK_DictionaryGetKeysAndValues(d, gotKeys, gotValues);
    // The entries come in the order of creation. Sorted by bytes, "/FaultCode" would stand before
    // "name".
    EXPECT_EQ(text(gotKeys[0]), "name");
    EXPECT_EQ(text(gotKeys[1]), "/FaultCode");
    // The cast gets a number past the C compiler, so the refusal has to come from a type check at
    // run time.
    const QK_StringRef numberKey[] = {static_cast<QK_StringRef>(one.get())};
    EXPECT_EQ(QK_DictionaryCreate(nullptr, numberKey, values, 1), nullptr);  // keys are strings

    // The shared objects stay whatever a host releases.
    for (int i = 0; i < 3; ++i) {
        // These releases have no retain to match them. On an ordinary object that would end its
        // life; the checks after the loop use the constants again to show they are intact.
        QK_Release(QK_BooleanTrue);
        QK_Release(QK_Null);
        QK_Release(QD_kWSXMLRPCProtocol);
    }
    EXPECT_TRUE(QK_BooleanGetValue(QK_BooleanTrue));
    EXPECT_FALSE(QK_BooleanGetValue(QK_BooleanFalse));
    EXPECT_EQ(text(QD_kWSXMLRPCProtocol), "XML-RPC");
}

TEST(WSCInterfaceValues, ConstantsHoldTheirTexts) {
    // The texts are part of the interface: a host may look up a result with a string of its own,
    // so a changed text breaks it even if the constant keeps its name. The texts often differ from
    // the names, and some are as short as "msg".
    const std::pair<QK_StringRef, const char*> table[] = {
        {QD_kWSXMLRPCProtocol, "XML-RPC"},
        {QD_kWSSOAP1999Protocol, "SOAP-1999"},
        {QD_kWSSOAP2001Protocol, "SOAP-2001"},
        {QD_kWSMethodInvocationResult, "/Result"},
        {QD_kWSFaultExtra, "/FaultExtra"},
        {QD_kWSNetworkStreamFaultString, "/KXStreamFault"},
        {QD_kWSStreamErrorMessage, "msg"},
        {QD_kWSMethodInvocationTimeoutValue, "QD_kWSMethodInvocationTimeoutValue"},
        {QD_kWSDebugIncomingBody, "/WSDebugInBody"},
        {QD_kWSAuthInfo, "/WSHTTPAuthInfo"},
        {QD_QD_kWSMethodInvocationResultParameterName, "/WSResultParamName"},
        {QD_kWSSOAPMessageHeaders, "/WSHTTPMessageHeaders"},
        {QD_WS_SOAP_1999_SCHEMA_NAMESPACE, "http://www.w3.org/1999/XMLSchema"},
        {QD_WS_SOAP_2001_SCHEMA_INSTANCE_NAMESPACE, "http://www.w3.org/2001/XMLSchema-instance"},
        {QD_WS_SOAP_2001_ENVELOPE_NAMESPACE, "http://schemas.xmlsoap.org/soap/envelope/"},
        {QK_RunLoopDefaultMode, "QKRunLoopDefaultMode"},
    };
    // Compares the contents, so it does not matter which object stands behind a constant.
    for (const auto& [constant, expected] : table) EXPECT_EQ(text(constant), expected);
    // The numbers 3 and 4 both lead to the one number type, so this mapping cannot be turned round
    // from the type ID alone.
    EXPECT_EQ(QD_WSGetKXTypeIDFromQD_WSTypeID(3), QK_NumberGetTypeID());
    EXPECT_EQ(QD_WSGetKXTypeIDFromQD_WSTypeID(4), QK_NumberGetTypeID());
    EXPECT_EQ(QD_WSGetKXTypeIDFromQD_WSTypeID(9), QK_DictionaryGetTypeID());
    // 0 stands for no type here, the same answer that QK_GetTypeID gives for a null reference.
    EXPECT_EQ(QD_WSGetKXTypeIDFromQD_WSTypeID(0), 0u);
    Owned dbl(QK_NumberCreateDouble(nullptr, 1.5));
    // The way back looks at the value, not just its type: a double gives 4.
    EXPECT_EQ(QD_WSGetQD_WSTypeIDFromKXType(dbl.get()), 4);
    EXPECT_EQ(QD_WSGetQD_WSTypeIDFromKXType(QK_BooleanFalse), 2);
}

// ---- protocol names ----

TEST(WSCInterfaceProtocols, NamesAreComparedByText) {
    // Near misses of the protocol name: an equal text in another object must be accepted, while a
    // change of case or one trailing space must not.
    Owned ownXMLRPC(str("XML-RPC"));
    Owned lower(str("xml-rpc"));
    Owned spaced(str("XML-RPC "));
    Owned number(QK_NumberCreateInt32(nullptr, 1));
    // `protocol` is a general reference and not a string, so that the table can hold a number too;
    // the loop casts it where it is passed on.
    struct Case {
        const char* what;
        QK_TypeRef protocol;
        bool handle;
    } cases[] = {
        {"the constant", QD_kWSXMLRPCProtocol, true},
        {"an equal string of the host's", ownXMLRPC.get(), true},
        {"another case", lower.get(), false},
        {"a trailing space", spaced.get(), false},
        {"not a string", number.get(), false},
        {"SOAP (not built yet)", QD_kWSSOAP1999Protocol, false},
        {"null", nullptr, false},
    };
    // The calls are created and never invoked, so nothing needs to listen at this address.
    Owned urlText(str("http://127.0.0.1:9/RPC2"));
    Owned url(QK_URLCreateWithString(nullptr, static_cast<QK_StringRef>(urlText.get())));
    Owned method(str("echo"));
    for (const Case& c : cases) {
        // Both ways of naming a protocol, a handler and a method call, are tried with each row and
        // must agree. For the number the cast is a lie on purpose: the library has to look at the
        // object's real type before reading it as text.
        Owned handler(QD_WSProtocolHandlerCreate(nullptr, static_cast<QK_StringRef>(c.protocol)));
        EXPECT_EQ(handler != nullptr, c.handle) << c.what;
        if (handler) {
            EXPECT_EQ(QK_GetTypeID(handler.get()), QD_WSProtocolHandlerGetTypeID());
        }
        // URL and method are valid in each row, so a null call can come from the protocol alone.
        Owned call(QD_WSMethodInvocationCreate(static_cast<QK_URLRef>(url.get()),
                                               static_cast<QK_StringRef>(method.get()),
                                               static_cast<QK_StringRef>(c.protocol)));
        EXPECT_EQ(call != nullptr, c.handle) << c.what;
        if (call) {
            EXPECT_EQ(QK_GetTypeID(call.get()), QD_WSMethodInvocationGetTypeID());
        }
    }
}

// ---- null handles and arguments ----

TEST(WSCInterfaceNulls, NullHandlesAndRequiredArgumentsGiveNull) {
    // The handler, key and reply are valid, so that in each row below the argument named in its
    // label is the one thing wrong.
    Owned handler(QD_WSProtocolHandlerCreate(nullptr, QD_kWSXMLRPCProtocol));
    QD_WSProtocolHandlerRef h = handlerRef(handler);
    Owned key(str("key"));
    auto k = static_cast<QK_StringRef>(key.get());
    Owned reply(makeData("<methodResponse><params><param><value>1</value></param></params></methodResponse>"));
    auto r = static_cast<QK_DataRef>(reply.get());
    // Starts as a pointer that is not null, its own address, so that null afterwards can only have
    // been written by the library.
    QK_ArrayRef order = reinterpret_cast<QK_ArrayRef>(&order);  // must be set to null

    // The rows depend on their order in one place: the parameters row writes `order` when it runs,
    // and the row after it reads what was written. The lambdas capture by reference, so nothing is
    // evaluated until the loop calls them. Rows with a cast pass an object of the wrong type where
    // null alone would not test enough.
    const std::vector<std::pair<const char*, std::function<const void*()>>> cases = {
        {"request document: null handle", [&] { return QD_WSProtocolHandlerCopyRequestDocument(nullptr, k, nullptr, nullptr, nullptr); }},
        {"request document: null method name", [&] { return QD_WSProtocolHandlerCopyRequestDocument(h, nullptr, nullptr, nullptr, nullptr); }},
        {"reply document: null handle", [&] { return QD_WSProtocolHandlerCopyReplyDocument(nullptr, nullptr, k); }},
        {"fault document: null handle", [&] { return QD_WSProtocolHandlerCopyFaultDocument(nullptr, nullptr, nullptr); }},
        {"request dictionary: null data", [&] { return QD_WSProtocolHandlerCopyRequestDictionary(h, nullptr); }},
        {"request dictionary: data of a string", [&] { return QD_WSProtocolHandlerCopyRequestDictionary(h, reinterpret_cast<QK_DataRef>(k)); }},
        {"reply dictionary: null handle", [&] { return QD_WSProtocolHandlerCopyReplyDictionary(nullptr, k, r); }},
        {"reply dictionary: null method name", [&] { return QD_WSProtocolHandlerCopyReplyDictionary(h, nullptr, r); }},
        {"reply dictionary: null data", [&] { return QD_WSProtocolHandlerCopyReplyDictionary(h, k, nullptr); }},
        {"handler property: null handle", [&] { return QD_WSProtocolHandlerCopyProperty(nullptr, k); }},
        {"handler property: null key", [&] { return QD_WSProtocolHandlerCopyProperty(h, nullptr); }},
        {"handler property: never set", [&] { return QD_WSProtocolHandlerCopyProperty(h, k); }},
        {"call: null URL", [&] { return QD_WSMethodInvocationCreate(nullptr, k, QD_kWSXMLRPCProtocol); }},
        {"call: null protocol", [&] { return QD_WSMethodInvocationCreate(reinterpret_cast<QK_URLRef>(k), k, nullptr); }},
        {"call: a string for the URL", [&] { return QD_WSMethodInvocationCreate(reinterpret_cast<QK_URLRef>(k), k, QD_kWSXMLRPCProtocol); }},
        {"call from serialization: null", [&] { return QD_QD_WSMethodInvocationCreateFromSerialization(nullptr); }},
        {"serialization: null handle", [&] { return QD_WSMethodInvocationCopySerialization(nullptr); }},
        {"call property: null handle", [&] { return QD_WSMethodInvocationCopyProperty(nullptr, k); }},
        {"parameters: null handle", [&] { return QD_WSMethodInvocationCopyParameters(nullptr, &order); }},
        {"order of the null handle", [&]() -> const void* { return order; }},
        {"invoke: null handle", [&] { return QD_WSMethodInvocationInvoke(nullptr); }},
        {"description of null", [&] { return QK_CopyDescription(nullptr); }},
    };
    // EXPECT and not ASSERT, so that one wrong row does not hide the rest.
    for (const auto& [what, call] : cases) {
        const void* result = call();
        EXPECT_EQ(result, nullptr) << what;
        // Does nothing for the expected null; if a row did return an object, this gives back the
        // reference the Copy or Create call handed out.
        QK_Release(result);
    }
    // Nothing to answer, and nothing happens.
    QD_WSProtocolHandlerSetProperty(nullptr, k, k);
    // Here the handler is real and the key is missing; the setters around it are given a null
    // handle instead.
    QD_WSProtocolHandlerSetProperty(h, nullptr, k);
    QD_WSProtocolHandlerSetSerializationOverride(nullptr, QK_StringGetTypeID(), nullptr, nullptr);
    QD_WSProtocolHandlerSetDeserializationOverride(nullptr, nullptr, nullptr, nullptr, nullptr);
    QD_WSMethodInvocationSetProperty(nullptr, k, k);
    QD_WSMethodInvocationSetParameters(nullptr, nullptr, nullptr);
    QD_WSMethodInvocationSetCallBack(nullptr, nullptr, nullptr);
    QD_WSMethodInvocationAddSerializationOverride(nullptr, 0, nullptr, nullptr);
    QD_WSMethodInvocationAddDeserializationOverride(nullptr, nullptr, nullptr, nullptr, nullptr);
    QD_WSMethodInvocationScheduleWithRunLoop(nullptr, QK_RunLoopGetCurrent(), QK_RunLoopDefaultMode);
    QD_WSMethodInvocationUnscheduleFromRunLoop(nullptr, QK_RunLoopGetCurrent(), QK_RunLoopDefaultMode);
    QK_Release(nullptr);
    // Retain passes its argument through, so null goes in and null comes out and the two calls can
    // be used without a test before them.
    EXPECT_EQ(QK_Retain(nullptr), nullptr);
    EXPECT_EQ(QK_GetTypeID(nullptr), 0u);
    // Null is not equal even to null. Code that compares two optional values must handle the case
    // of both missing itself.
    EXPECT_FALSE(QK_Equal(nullptr, nullptr));
    EXPECT_FALSE(QD_WSMethodResultIsFault(nullptr));
    // A null mode names nothing to run, so the call returns 0 at once.
    EXPECT_EQ(QK_RunLoopRunInMode(nullptr, 0, true), 0);
}

// ---- documents ----

TEST(WSCInterfaceDocuments, PropertiesAndRequestRoundTrip) {
    Owned handler(QD_WSProtocolHandlerCreate(nullptr, QD_kWSXMLRPCProtocol));
    QD_WSProtocolHandlerRef h = handlerRef(handler);
    Owned key(str("/Custom"));
    Owned value(QK_NumberCreateInt64(nullptr, 5));
    // Set, copy, clear: the handler answers with a new object equal to the one set, which is why
    // `got` is an Owned and is released.
    QD_WSProtocolHandlerSetProperty(h, static_cast<QK_StringRef>(key.get()), value.get());
    Owned got(QD_WSProtocolHandlerCopyProperty(h, static_cast<QK_StringRef>(key.get())));
    EXPECT_TRUE(QK_Equal(got.get(), value.get()));
    EXPECT_NE(got.get(), value.get());  // a copy the caller owns
    // Setting null removes the property, and a later copy gives null, just as for a key that was
    // never set.
    QD_WSProtocolHandlerSetProperty(h, static_cast<QK_StringRef>(key.get()), nullptr);
    EXPECT_EQ(QD_WSProtocolHandlerCopyProperty(h, static_cast<QK_StringRef>(key.get())), nullptr);

    Owned method(str("sample.add"));
    Owned a(str("a")), b(str("b"));
    Owned two(QK_NumberCreateInt32(nullptr, 2));
    // The values differ in kind, a number for `a` and a string for `b`, so the check at the end
    // can tell which one was written first.
    const QK_StringRef keys[] = {static_cast<QK_StringRef>(a.get()), static_cast<QK_StringRef>(b.get())};
    const QK_TypeRef values[] = {two.get(), method.get()};
    Owned params(QK_DictionaryCreate(nullptr, keys, values, 2));
    // The reverse of the dictionary's order. The document must follow this array: first `b`,
    // "sample.add", then `a`, 2.
    const QK_TypeRef orderNames[] = {b.get(), a.get()};
    Owned order(QK_ArrayCreate(nullptr, orderNames, 2));
    Owned document(QD_WSProtocolHandlerCopyRequestDocument(h, static_cast<QK_StringRef>(method.get()),
                                                           static_cast<QK_DictionaryRef>(params.get()),
                                                           static_cast<QK_ArrayRef>(order.get()), nullptr));
    ASSERT_TRUE(document);
    Owned request(QD_WSProtocolHandlerCopyRequestDictionary(h, static_cast<QK_DataRef>(document.get())));
    ASSERT_TRUE(request);
    // XML-RPC parameters are positional and carry no names, so the reader has to make some up. The
    // first one read is found under "anon0", whatever key it was written from.
    Owned methodKey(str("/WSMethodName")), paramsKey(str("/WSMethodParameters")), anon0(str("anon0"));
    auto req = static_cast<QK_DictionaryRef>(request.get());
    EXPECT_EQ(text(QK_DictionaryGetValue(req, static_cast<QK_StringRef>(methodKey.get()))), "sample.add");
    // Borrowed from `request`, so it is not released and must not be used after it.
    auto readParams = static_cast<QK_DictionaryRef>(QK_DictionaryGetValue(req, static_cast<QK_StringRef>(paramsKey.get())));
    // Proves that the order array was obeyed: with `a` written first, "anon0" would hold the
    // number 2.
    EXPECT_EQ(text(QK_DictionaryGetValue(readParams, static_cast<QK_StringRef>(anon0.get()))), "sample.add");

    // The same unreadable bytes have two outcomes. Read as a request they give null; read as a
    // reply they give a dictionary that is a fault, so a caller waiting for a reply has one form
    // of answer to check.
    Owned garbage(makeData("not xml"));
    EXPECT_EQ(QD_WSProtocolHandlerCopyRequestDictionary(h, static_cast<QK_DataRef>(garbage.get())), nullptr);
    Owned faultReply(QD_WSProtocolHandlerCopyReplyDictionary(h, static_cast<QK_StringRef>(method.get()),
                                                             static_cast<QK_DataRef>(garbage.get())));
    EXPECT_TRUE(QD_WSMethodResultIsFault(static_cast<QK_DictionaryRef>(faultReply.get())));
}

// ---- serialization of a call ----

TEST(WSCInterfaceSerialization, RoundTripKeepsURLMethodParametersAndProperties) {
    // The query is part of the test: it must be saved with the rest of the URL. The text has no
    // character that XML escapes, so it can be searched for as it stands in the saved bytes.
    Owned urlText(str("http://127.0.0.1:8080/RPC2?x=1"));
    Owned url(QK_URLCreateWithString(nullptr, static_cast<QK_StringRef>(urlText.get())));
    Owned method(str("examples.get"));
    Owned call(QD_WSMethodInvocationCreate(static_cast<QK_URLRef>(url.get()), static_cast<QK_StringRef>(method.get()),
                                           QD_kWSXMLRPCProtocol));
    ASSERT_TRUE(call);
    Owned a(str("a")), b(str("b"));
    // A number and a date, two types that a property list stores in elements of their own, so a
    // loss of type would show in the comparison below.
    Owned n(QK_NumberCreateInt32(nullptr, 41));
    Owned date(QK_DateCreate(nullptr, 1000.0));
    const QK_StringRef keys[] = {static_cast<QK_StringRef>(a.get()), static_cast<QK_StringRef>(b.get())};
    const QK_TypeRef values[] = {n.get(), date.get()};
    Owned params(QK_DictionaryCreate(nullptr, keys, values, 2));
    // Runs against the key order, so the array must have been saved by itself; an order rebuilt
    // from the dictionary would be `a`, `b` and fail.
    const QK_TypeRef orderNames[] = {b.get(), a.get()};
    Owned order(QK_ArrayCreate(nullptr, orderNames, 2));
    QD_WSMethodInvocationSetParameters(callRef(call), static_cast<QK_DictionaryRef>(params.get()),
                                       static_cast<QK_ArrayRef>(order.get()));
    Owned timeout(QK_NumberCreateDouble(nullptr, 12.5));
    QD_WSMethodInvocationSetProperty(callRef(call), QD_kWSMethodInvocationTimeoutValue, timeout.get());

    Owned serialization(QD_WSMethodInvocationCopySerialization(callRef(call)));
    ASSERT_TRUE(serialization);
    // Copied out as text for searching and for the failure message; the saved form is an XML
    // property list.
    const std::string plist = bytesOf(static_cast<QK_DataRef>(serialization.get()));
    EXPECT_NE(plist.find("http://127.0.0.1:8080/RPC2?x=1"), std::string::npos) << plist;
    EXPECT_NE(plist.find("examples.get"), std::string::npos) << plist;

    Owned again(QD_QD_WSMethodInvocationCreateFromSerialization(static_cast<QK_DataRef>(serialization.get())));
    ASSERT_TRUE(again);
    // Receives the second result of the copy call below through its address. Starting from null
    // keeps the Owned that takes it over valid even if nothing is written.
    QK_ArrayRef gotOrder = nullptr;
    Owned gotParams(QD_WSMethodInvocationCopyParameters(callRef(again), &gotOrder));
    // The order array is the caller's too, like the returned dictionary, so it gets an owner at
    // once. `gotOrder` remains as a plain typed handle for the comparison.
    Owned gotOrderOwned(gotOrder);
    EXPECT_TRUE(QK_Equal(gotParams.get(), params.get()));
    EXPECT_TRUE(QK_Equal(gotOrder, order.get()));
    // Properties set on the call travel with it: the timeout of 12.5 is found on the remade call
    // under the same key.
    Owned gotTimeout(QD_WSMethodInvocationCopyProperty(callRef(again), QD_kWSMethodInvocationTimeoutValue));
    EXPECT_TRUE(QK_Equal(gotTimeout.get(), timeout.get()));
    // URL and method name: the remade call describes itself the same way.
    Owned second(QD_WSMethodInvocationCopySerialization(callRef(again)));
    // Byte for byte equal, which also covers the parts not compared one by one, and shows that
    // saving the same call twice gives the same text.
    EXPECT_TRUE(QK_Equal(second.get(), serialization.get()));
}

// Each row breaks one thing about a saved call, from the outer format inwards to the protocol
// name, and each must give null and not a half-built call.
TEST(WSCInterfaceSerialization, WhatIsNotASavedCallGivesNull) {
    const char* head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    auto plist = [&](const std::string& body) { return std::string(head) + body + "</plist>"; };
    // Shared by the bad rows and the good one at the end, so a refusal cannot be put down to the
    // URL.
    const std::string url = "<key>ServiceURL</key><string>http://127.0.0.1/</string>";
    // The binary row gives its length, 8 letters and 3 bytes, making 11, so the std::string holds
    // exactly those bytes. In the rows made by `plist` the format is right and the content is at
    // fault.
    const std::pair<const char*, std::string> cases[] = {
        {"not a property list", "<methodCall/>"},
        {"not XML at all", "ProtocolType = XML-RPC;"},
        {"a binary property list", std::string("bplist00\xd1\x01\x02", 11)},
        {"an array", plist("<array><string>XML-RPC</string></array>")},
        {"no protocol", plist("<dict>" + url + "</dict>")},
        {"an unknown protocol", plist("<dict><key>ProtocolType</key><string>JSON-RPC</string>" + url + "</dict>")},
        {"a protocol that is no string", plist("<dict><key>ProtocolType</key><integer>1</integer></dict>")},
        {"SOAP (not built yet)", plist("<dict><key>ProtocolType</key><string>SOAP-2001</string>" + url + "</dict>")},
    };
    for (const auto& [what, bytes] : cases) {
        Owned d(makeData(bytes));
        Owned call(QD_QD_WSMethodInvocationCreateFromSerialization(static_cast<QK_DataRef>(d.get())));
        EXPECT_EQ(call, nullptr) << what;
    }
    // The counterpart to the table: the same header and URL with an accepted protocol and a method
    // name do give a call. Without it, a reader that refused everything would pass. Parameters,
    // order and properties are left out and are not required.
    Owned good(makeData(plist("<dict><key>ProtocolType</key><string>XML-RPC</string>" + url +
                          "<key>MethodName</key><string>m</string></dict>")));
    Owned call(QD_QD_WSMethodInvocationCreateFromSerialization(static_cast<QK_DataRef>(good.get())));
    EXPECT_TRUE(call);
}

// ---- overrides ----

struct ContextCounts {
    // Like Received, reached by the library through a bare pointer; it must outlive the handler,
    // whose end triggers the last release.
    int retains = 0;
    int releases = 0;
    int calls = 0;
};
// Hands back the pointer it was given, so that all three counters are kept in one struct.
void* retainCounts(void* info) {
    ++static_cast<ContextCounts*>(info)->retains;
    return info;
}
void releaseCounts(void* info) { ++static_cast<ContextCounts*>(info)->releases; }

// Supplies the XML element for a string value in place of the library's own. The new string is not
// released here: the reference passes to the caller along with the return value.
QK_StringRef stringAsBase64(QD_WSProtocolHandlerRef, QK_TypeRef, void* info) {
    ++static_cast<ContextCounts*>(info)->calls;
    return str("<base64>AA==</base64>");
}
// The XML-RPC reader reads every type itself; only the registration's context is seen here.
QK_TypeRef everyElementIsSeven(QD_WSProtocolHandlerRef, QD_WSXMLTreeRef element, QD_WSXMLTreeRef, void* info) {
    // Answers null when there is no element to read and a new number otherwise, which the caller
    // then owns.
    ++static_cast<ContextCounts*>(info)->calls;
    return element ? QK_NumberCreateInt32(nullptr, 7) : nullptr;
}

TEST(WSCInterfaceOverrides, HostFunctionsAreCalledAndTheirContextsKeptInPairs) {
    // Outside the block on purpose: the handler calls the release functions as it goes away, and
    // the counts are read after that.
    ContextCounts serialization, deserialization;
    {
        Owned handler(QD_WSProtocolHandlerCreate(nullptr, QD_kWSXMLRPCProtocol));
        // These structs are declared after the handler and so end before it. The handler has to
        // keep the functions and the `info` pointer itself, as its last release comes when they
        // are gone.
        QD_WSClientContext s{0, &serialization, retainCounts, releaseCounts, nullptr};
        QD_WSClientContext d{0, &deserialization, retainCounts, releaseCounts, nullptr};
        // The override is bound to one type ID, so values of other types would not reach
        // `stringAsBase64`.
        QD_WSProtocolHandlerSetSerializationOverride(handlerRef(handler), QK_StringGetTypeID(), stringAsBase64, &s);
        QD_WSProtocolHandlerSetDeserializationOverride(handlerRef(handler), nullptr, nullptr, everyElementIsSeven, &d);

        Owned method(str("m"));
        Owned p(str("p"));
        const QK_StringRef keys[] = {static_cast<QK_StringRef>(p.get())};
        // The string "m" is used twice, as the method name and as the single parameter value.
        const QK_TypeRef values[] = {method.get()};
        Owned params(QK_DictionaryCreate(nullptr, keys, values, 1));
        Owned document(QD_WSProtocolHandlerCopyRequestDocument(handlerRef(handler),
                                                               static_cast<QK_StringRef>(method.get()),
                                                               static_cast<QK_DictionaryRef>(params.get()), nullptr,
                                                               nullptr));
        ASSERT_TRUE(document);
        // The override's text stands in the document as markup. Had it been treated as character
        // data, its angle brackets would have been escaped and the search would fail.
        EXPECT_NE(bytesOf(static_cast<QK_DataRef>(document.get())).find("<base64>AA==</base64>"), std::string::npos);
        // One call for the one string value: the method name is a string as well but does not go
        // through the override.
        EXPECT_EQ(serialization.calls, 1);

        EXPECT_EQ(serialization.retains, 1);
        // The context is still held while the handler lives, even after a document has been
        // written with it.
        EXPECT_EQ(serialization.releases, 0);
    }
    // The handler is gone here. With one retain already checked inside the block, equality means
    // exactly one release.
    EXPECT_EQ(serialization.retains, serialization.releases);
    // Pins the count to 1 first; otherwise the next line would also pass if the context had never
    // been retained at all and both counts were 0.
    EXPECT_EQ(deserialization.retains, 1);
    EXPECT_EQ(deserialization.retains, deserialization.releases);
}

TEST(WSCInterfaceDescriptions, HandlesAndValuesDescribeThemselves) {
    Owned handler(QD_WSProtocolHandlerCreate(nullptr, QD_kWSXMLRPCProtocol));
    Owned description(QK_CopyDescription(handler.get()));
    // The number in braces follows the references held: the handler has its one owner here, and
    // the call below shows 2 after an extra retain.
    EXPECT_EQ(text(description.get()), "QD_OpaqueQD_WSProtocolHandlerRef{1}");
    Owned urlText(str("http://127.0.0.1/RPC2"));
    Owned url(QK_URLCreateWithString(nullptr, static_cast<QK_StringRef>(urlText.get())));
    // A null method name is accepted at creation, unlike a null URL or protocol, and appears in
    // the description as "(null)".
    Owned call(QD_WSMethodInvocationCreate(static_cast<QK_URLRef>(url.get()), nullptr, QD_kWSXMLRPCProtocol));
    // Raises the count for the time of the description alone. The release after it must match, or
    // the call would outlive its Owned.
    QK_Retain(call.get());
    Owned callDescription(QK_CopyDescription(call.get()));
    QK_Release(call.get());
    EXPECT_EQ(text(callDescription.get()), "WSMethodInvocation{2} [http://127.0.0.1/RPC2] [(null)]");
}

}  // namespace
