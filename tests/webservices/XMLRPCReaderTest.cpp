/*
 * Feeds literal XML-RPC documents to QD_XMLRPCProtocolHandler and checks what comes back. Replies
 * go through readReply to parseReplyData, which returns a dictionary in success and failure alike:
 * a result, a fault sent by the peer, or a fault the reader made itself, which ownFaultMessage
 * recognises by its extra entry. Requests go through parsePostData, which returns an optional and
 * reports failure through its error argument. The larger tests are tables whose rows run through
 * one loop, with SCOPED_TRACE adding the row's name to a failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WSXmlTestSupport.h"
#include "webservices/WSKeys.h"
#include "webservices/XMLRPCProtocolHandler.h"

namespace {

// Supplies the single param element that the reader demands, so callers pass only a value element.
// The text is inserted unescaped, which lets a row place comments, line breaks or malformed
// content there.
std::string reply(const std::string& params) {
    return "<?xml version=\"1.0\"?><methodResponse><params><param>" + params + "</param></params></methodResponse>";
}

// Makes a new handler per call, so no row depends on an earlier one. The null last argument drops
// the separate error text and leaves the returned dictionary as the place to look for a failure.
// The capture object is declared first, so it is destroyed last and spans the whole parse.
qk::Dictionary readReply(const std::string& document) {
    WSXmlCapturedStandardError quiet;
    QD_XMLRPCProtocolHandler handler;
    return handler.parseReplyData("no method name required", document, QD_TextEncoding::UTF8, nullptr);
}

// The message of a failure of the reader's own, or "" when the reply is not one.
std::string ownFaultMessage(const qk::Dictionary& dictionary) {
    // A fault sent by the peer has no extra dictionary, so its absence ends the check with an
    // empty string. When it is present, the other markers are verified with EXPECT rather than
    // ASSERT, since gtest's ASSERT macros return without a value and cannot be used in a function
    // that returns a string.
    const qk::Dictionary* extra = dictionary.dictionaryFor(QD_kWSFaultExtra);
    if (!extra) return "";
    EXPECT_EQ(dictionary.get(QD_kWSFaultCode), qk::Value(QD_kWSStreamFaultCode));
    EXPECT_EQ(extra->get(QD_kWSStreamErrorError), qk::Value(QD_kWSUnreadableReplyError));
    EXPECT_EQ(extra->get(QD_kWSStreamErrorDomain), qk::Value(-1));
    const std::string* message = extra->stringFor(QD_kWSStreamErrorMessage);
    return message ? *message : "";
}

// Wraps from the inside out, one array per round: depth 0 is the bare string and depth 2 is an
// array holding an array holding core. It is the expected value for nestedArrayDocument with the
// same depth.
qk::Value nestedArrays(int depth) {
    qk::Value value("core");
    for (int i = 0; i < depth; ++i) value = qk::Value(qk::Array{value});
    return value;
}

// Puts depth arrays around one innermost value, so the value elements nest depth + 1 deep: a depth
// of 2 gives three of them. That is why the row at the limit passes the limit minus 1.
std::string nestedArrayDocument(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<value><array><data>";
        close = "</data></array></value>" + close;
    }
    return reply(open + "<value>core</value>" + close);
}

TEST(XMLRPCReader, ReadsValuesOfEveryKindAndLayout) {
    struct Case {
        const char* name;
        std::string document;
        qk::Value expected;
    };
    // Made with the int64 factory because the loop compares kinds: an integer too large for 32
    // bits must come back as a 64-bit value, while the smaller ones are expected as plain ints.
    const qk::Value int64Beyond32 = qk::Value::int64(4294967296LL);
    // Whitespace is dropped around tags and numbers but kept inside a string element. Integers are
    // decimal even with a leading zero: 010 is 10, not octal 8. A value without a type element is
    // a string, so members holding a bare 1 expect "1". A member with a name and no value is left
    // out, and name and value may come in either order. The date has no zone and is read as UTC:
    // 19980717T14:08:55 is 900684535 seconds from 1970.
    const std::vector<Case> cases = {
        {"compact string", reply("<value><string>some text</string></value>"), qk::Value("some text")},
        {"indented reply", "<?xml version=\"1.0\"?>\r\n<methodResponse>\r\n  <params>\r\n    <param>\r\n"
                           "      <value>\r\n        <string>x</string>\r\n      </value>\r\n    </param>\r\n"
                           "  </params>\r\n</methodResponse>\r\n",
         qk::Value("x")},
        {"comments between tags", reply("<!-- a --><value><!-- b --><int>5</int><!-- c --></value>"), qk::Value(5)},
        {"text only", reply("<value>plain</value>"), qk::Value("plain")},
        {"text with entities", reply("<value>a &lt;b&gt; &amp; c</value>"), qk::Value("a <b> & c")},
        {"line break before int", reply("<value>\n<int>3</int>\n</value>"), qk::Value(3)},
        {"empty string element", reply("<value><string></string></value>"), qk::Value("")},
        {"self-closed string", reply("<value><string/></value>"), qk::Value("")},
        {"empty value", reply("<value></value>"), qk::Value("")},
        {"self-closed value", reply("<value/>"), qk::Value("")},
        {"whitespace-only string kept", reply("<value><string>  </string></value>"), qk::Value("  ")},
        {"int decimal with leading zero", reply("<value><int>010</int></value>"), qk::Value(10)},
        {"i4 negative", reply("<value><i4>-2147483648</i4></value>"), qk::Value(-2147483647 - 1)},
        {"int with spaces", reply("<value><int> 42 </int></value>"), qk::Value(42)},
        {"int beyond 32 bits", reply("<value><int>4294967296</int></value>"), int64Beyond32},
        {"boolean YES", reply("<value><boolean>YES</boolean></value>"), qk::Value(true)},
        {"boolean 0", reply("<value><boolean>0</boolean></value>"), qk::Value(false)},
        {"boolean empty", reply("<value><boolean/></value>"), qk::Value(false)},
        {"double", reply("<value><double>0.1</double></value>"), qk::Value(0.1)},
        {"double exponent", reply("<value><double>1e+300</double></value>"), qk::Value(1e300)},
        {"double type case", reply("<value><DOUBLE>2.5</DOUBLE></value>"), qk::Value(2.5)},
        {"date", reply("<value><dateTime.iso8601>19980717T14:08:55</dateTime.iso8601></value>"),
         qk::Value(qk::Date::fromUnixTime(900684535))},
        {"base64", reply("<value><base64>\n\taGVsbG8=\n</base64></value>"),
         qk::Value(qk::Data::fromString("hello"))},
        {"array with empty value and whitespace",
         reply("<value><array>\n <data>\n  <value>a</value>\n  <value></value>\n  <value><i4>1</i4></value>\n"
               " </data>\n</array></value>"),
         qk::Value(qk::Array{"a", "", 1})},
        {"empty array", reply("<value><array><data/></array></value>"), qk::Value(qk::Array{})},
        {"struct indented, empty member value",
         reply("<value><struct>\n <member>\n  <name>a</name>\n  <value/>\n </member>\n <member>\n"
               "  <name>b</name><value><string></string></value>\n </member>\n</struct></value>"),
         qk::Value(qk::Dictionary{{"a", ""}, {"b", ""}})},
        {"struct empty name", reply("<value><struct><member><name></name><value>v</value></member></struct></value>"),
         qk::Value(qk::Dictionary{{"", "v"}})},
        {"struct member with only a name",
         reply("<value><struct><member><name>a</name></member><member><name>b</name><value>1</value></member>"
               "</struct></value>"),
         qk::Value(qk::Dictionary{{"b", "1"}})},
        {"struct value before name", reply("<value><struct><member><value>1</value><name>k</name></member></struct>"
                                           "</value>"),
         qk::Value(qk::Dictionary{{"k", "1"}})},
        {"empty struct", reply("<value><struct/></value>"), qk::Value(qk::Dictionary{})},
        {"nesting at the limit", nestedArrayDocument(static_cast<int>(QD_kXMLRPCMaxNesting) - 1),
         nestedArrays(static_cast<int>(QD_kXMLRPCMaxNesting) - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qk::Dictionary result = readReply(c.document);
        // The message is built only if the expectation fails, and then shows why the reader
        // refused a document it should accept.
        EXPECT_FALSE(result.contains(QD_kWSResultIsFault)) << ownFaultMessage(result);
        const qk::Value* value = result.find(QD_kWSMethodInvocationResult);
        // The lines below dereference the pointer, so a missing result has to stop here. ASSERT
        // leaves the whole test function, so later rows do not run after it.
        ASSERT_TRUE(value);
        // Kind is compared on its own so that a right-looking value of the wrong type, such as the
        // string 1 for the number 1, is reported as a type mismatch.
        EXPECT_EQ(value->kind(), c.expected.kind());
        EXPECT_EQ(*value, c.expected);
    }
}

// An unreadable reply yields a fault dictionary with the same fault string in all rows; the
// specific reason is found in the extra entry.
TEST(XMLRPCReader, UnreadableRepliesAreFaultsNamingWhy) {
    struct Case {
        const char* name;
        std::string document;
        std::string message;  // the start of the message
    };
    // Hexadecimal, empty and fractional text is no integer, and 9223372036854775808 is 2 to the
    // power 63, one more than a signed 64-bit integer holds. The two nesting rows differ in stage:
    // five past the limit is stopped by the reader's own count, while 400 arrays are expected to
    // fail in the XML parse. The 64 in the expected text is written out although the depth comes
    // from QD_kXMLRPCMaxNesting, so the two have to change together.
    const std::vector<Case> cases = {
        {"hex int", reply("<value><int>0x10</int></value>"), "Can't read <int> value \"0x10\""},
        {"empty int", reply("<value><int></int></value>"), "Can't read <int> value \"\""},
        {"fraction in i4", reply("<value><i4>1.5</i4></value>"), "Can't read <i4> value \"1.5\""},
        {"beyond 64 bits", reply("<value><int>9223372036854775808</int></value>"),
         "Can't read <int> value \"9223372036854775808\""},
        {"unknown type", reply("<value><i8>1</i8></value>"), "Don't know how to deserialize i8"},
        {"no methodResponse", "<?xml version=\"1.0\"?><other/>", "Can't find a 'methodResponse' element"},
        {"empty methodResponse", "<?xml version=\"1.0\"?><methodResponse>\n</methodResponse>",
         "Can't find any child of the 'methodResponse' element"},
        {"wrong child", "<?xml version=\"1.0\"?><methodResponse><result/></methodResponse>",
         "Child of the 'methodResponse' must be <fault> or <params>"},
        {"empty params", "<?xml version=\"1.0\"?><methodResponse><params> </params></methodResponse>",
         "<params> must contain a single <param> entry"},
        {"empty param", "<?xml version=\"1.0\"?><methodResponse><params><param/></params></methodResponse>",
         "<param> must contain a single <value> entry"},
        {"two names", reply("<value><struct><member><name>a</name><name>b</name></member></struct></value>"),
         "too many <name> elements for a <member>"},
        {"empty member", reply("<value><struct><member/></struct></value>"), "empty <member> element"},
        {"unknown member child", reply("<value><struct><member><key>a</key></member></struct></value>"),
         "unknown element in <member>"},
        {"array without data", reply("<value><array><value>1</value></array></value>"),
         "<array> should only containa single <data> element"},
        {"text in data", reply("<value><array><data>x<value>1</value></data></array></value>"),
         "non-value element found in <data> part of <array>"},
        {"fault without value", "<?xml version=\"1.0\"?><methodResponse><fault/></methodResponse>",
         "<fault> must contain a <value>"},
        {"fault not a struct",
         "<?xml version=\"1.0\"?><methodResponse><fault><value>x</value></fault></methodResponse>",
         "Can't parse <fault>."},
        {"nested too deep", nestedArrayDocument(static_cast<int>(QD_kXMLRPCMaxNesting) + 5),
         "<value> elements nested more than 64 deep"},
        {"deeper than the tree takes", nestedArrayDocument(400), "XML Parse error"},
        {"not XML", "this is not XML", "No valid XML data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qk::Dictionary result = readReply(c.document);
        EXPECT_EQ(result.get(QD_kWSResultIsFault), qk::Value(true));
        // Fault and result exclude each other: a caller looking for the result key must not find a
        // partial value from the part read before the failure.
        EXPECT_FALSE(result.contains(QD_kWSMethodInvocationResult));
        EXPECT_EQ(result.get(QD_kWSFaultString), qk::Value(QD_kWSNetworkStreamFaultString));
        const std::string message = ownFaultMessage(result);
        // For these two rows the message only has to be present; their expected text is a label
        // and is not compared. The others are compared by prefix, so details after the stated
        // start may vary.
        if (c.message == "XML Parse error" || c.message == "No valid XML data")
            EXPECT_FALSE(message.empty());
        else
            EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
    }
}

TEST(XMLRPCReader, FaultsCarryTheirCodeAndString) {
    // Places the members inside the struct of an otherwise valid fault. The line breaks and
    // indentation around fault and value mean that the rows also check that the reader skips them.
    const auto fault = [](const std::string& members) {
        return "<?xml version=\"1.0\"?><methodResponse>\n  <fault>\n    <value><struct>" + members +
               "</struct></value>\n  </fault>\n</methodResponse>";
    };
    struct Case {
        const char* name;
        std::string members;
        int32_t code;
        // No value here means the fault string key must be missing from the result, which is
        // different from an empty string being present.
        std::optional<qk::Value> string;
    };
    // The code is handed out as a 32-bit integer whatever type the peer sent. An int or an
    // integral double keeps its value, so 7 as a double gives 7; a fraction such as 7.5 gives 0,
    // and a string gives -1 even if its text is a number. The fault string is not converted: the
    // integer 9 stays an integer.
    const std::vector<Case> cases = {
        {"int code", "<member><name>faultCode</name><value><int>4</int></value></member>"
                     "<member><name>faultString</name><value><string>Too many</string></value></member>",
         4, qk::Value("Too many")},
        {"fractional code", "<member><name>faultCode</name><value><double>7.5</double></value></member>", 0,
         std::nullopt},
        {"integral double code", "<member><name>faultCode</name><value><double>7</double></value></member>", 7,
         std::nullopt},
        {"string code", "<member><name>faultCode</name><value>4</value></member>"
                        "<member><name>faultString</name><value><int>9</int></value></member>",
         -1, qk::Value(9)},
        {"empty fault string", "<member><name>faultCode</name><value><i4>1</i4></value></member>"
                               "<member><name>faultString</name><value></value></member>",
         1, qk::Value("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qk::Dictionary result = readReply(fault(c.members));
        EXPECT_EQ(result.get(QD_kWSResultIsFault), qk::Value(true));
        EXPECT_EQ(result.get(QD_kWSFaultCode), qk::Value(c.code));
        // The missing extra entry marks this as the peer's fault and not a failure of the reader.
        EXPECT_FALSE(result.contains(QD_kWSFaultExtra));
        if (c.string)
            EXPECT_EQ(result.get(QD_kWSFaultString), *c.string);
        else
            EXPECT_FALSE(result.contains(QD_kWSFaultString));
    }
}

// The root element is never closed, so the XML parse itself fails. The message must reach the
// caller both ways, through the error argument and inside the returned fault, with the same text.
TEST(XMLRPCReader, ParseReplyDataHandsOutTheParserMessage) {
    WSXmlCapturedStandardError quiet;
    QD_XMLRPCProtocolHandler handler;
    std::optional<std::string> error;
    const qk::Dictionary result =
        handler.parseReplyData("m", "<?xml version=\"1.0\"?><methodResponse>", QD_TextEncoding::UTF8, &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(ownFaultMessage(result), *error);
}

TEST(XMLRPCReader, ReadsRequests) {
    WSXmlCapturedStandardError quiet;
    QD_XMLRPCProtocolHandler handler;
    std::optional<std::string> error;
    // The parameters are an integer, an empty value, a self-closed string and bare text. The two
    // empty ones must still take a position, or the name of the last would shift.
    const auto request = handler.parsePostData(
        "<?xml version=\"1.0\"?>\n<methodCall>\n  <methodName>a.b</methodName>\n  <params>\n"
        "    <param><value><int>1</int></value></param>\n    <param><value></value></param>\n"
        "    <param><value><string/></value></param>\n    <param><value>x</value></param>\n"
        "  </params>\n</methodCall>\n",
        QD_TextEncoding::UTF8, &error);
    // The streamed operand is evaluated only when the assertion fails, so error is not
    // dereferenced on the successful path, where it is empty.
    ASSERT_TRUE(request) << *error;
    EXPECT_FALSE(error);
    EXPECT_EQ(request->get(QD_kWSTextEncoding), qk::Value(static_cast<int32_t>(QD_TextEncoding::UTF8)));
    EXPECT_EQ(request->get(QD_kWSMethodName), qk::Value("a.b"));
    // Parameters of a request carry no names, so the reader numbers them from zero: the fourth, x,
    // becomes anon3. The dictionary holds the values under these names and the order array keeps
    // their sequence.
    const qk::Dictionary expected{{"anon0", 1}, {"anon1", ""}, {"anon2", ""}, {"anon3", "x"}};
    EXPECT_EQ(request->get(QD_kWSMethodParameters), qk::Value(expected));
    EXPECT_EQ(request->get(QD_kWSMethodParameterOrder), qk::Value(qk::Array{"anon0", "anon1", "anon2", "anon3"}));
    // This key appears for a document with a foreign root, as RequestEdges shows; a normal request
    // must not have it.
    EXPECT_FALSE(request->contains(QD_kWSXMLRPCTopLevelExtensions));
}

TEST(XMLRPCReader, RequestEdges) {
    WSXmlCapturedStandardError quiet;
    QD_XMLRPCProtocolHandler handler;
    struct Case {
        const char* name;
        std::string document;
        // The complete message, or nothing when the request must be accepted. Unlike the messages
        // in the reply table, it is compared in full.
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"no params", "<methodCall><methodName>m</methodName></methodCall>", std::nullopt},
        {"no name", "<methodCall><params/></methodCall>", "<methodName> missing for request"},
        {"empty name", "<methodCall><methodName/></methodCall>", "Can't parse string"},
        {"bad value", "<methodCall><methodName>m</methodName><params><param><value><int>x</int></value></param>"
                      "</params></methodCall>",
         "Can't read <int> value \"x\": not a decimal integer of at most 64 bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> error;
        const auto request = handler.parsePostData(c.document, QD_TextEncoding::UTF8, &error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(request.has_value(), !c.error);
        if (request) {
            // The one accepted row has no params element. Both keys must be there all the same,
            // holding an empty dictionary and an empty array.
            EXPECT_EQ(request->get(QD_kWSMethodParameters), qk::Value(qk::Dictionary{}));
            EXPECT_EQ(request->get(QD_kWSMethodParameterOrder), qk::Value(qk::Array{}));
        }
    }
    std::optional<std::string> error;
    // A well-formed document with another root still yields a request. The whole tree, root
    // included, is the one entry of the extensions array, and there is no method name.
    const auto other = handler.parsePostData("<?xml version=\"1.0\"?><other><x/></other>", QD_TextEncoding::UTF8, &error);
    ASSERT_TRUE(other);
    const qk::Array* extensions = other->arrayFor(QD_kWSXMLRPCTopLevelExtensions);
    ASSERT_TRUE(extensions);
    ASSERT_EQ(extensions->size(), 1u);
    // Indexing relies on the size asserted just before, and the cast result is checked before its
    // tree is used.
    const auto subtree = (*extensions)[0].objectAs<QD_XMLSubtreeObject>();
    ASSERT_TRUE(subtree);
    EXPECT_EQ(subtree->tree()->node().string, "other");
    EXPECT_FALSE(other->contains(QD_kWSMethodName));
    // Text that is no XML at all is refused, unlike the foreign root above: no request is returned
    // and the error is set.
    EXPECT_FALSE(handler.parsePostData("not xml", QD_TextEncoding::UTF8, &error));
    EXPECT_TRUE(error);
}

}  // namespace
