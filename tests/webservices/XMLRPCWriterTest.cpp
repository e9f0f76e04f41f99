/*
 * Writes requests, replies and faults with QD_XMLRPCProtocolHandler and checks the bytes, in
 * several tests also feeding them back through parseReplyData to confirm that the value survives.
 * The create functions return a document handle that is null on failure and put the reason in an
 * optional error argument; text turns the handle into a searchable string. Layout is part of what
 * is checked, so changed indentation or line ends show up here even when the XML means the same.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "WSXmlTestSupport.h"
#include "webservices/WSKeys.h"
#include "webservices/XMLRPCProtocolHandler.h"

namespace {

// Ends with the CRLF the documents use, so expected text can be appended directly. The first 38
// characters are the declaration alone.
const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Turns a failed write into a visible string, so a comparison reports a mismatch instead of
// dereferencing a null handle.
std::string text(const qk::DataRef& data) { return data ? data->toString() : std::string("(no document)"); }

// The order array decides the sequence: b is named first, so x comes before 1. The names a and b
// do not appear, since XML-RPC parameters are positional. The comparison covers the whole
// document, including the four-space step from param to value where the other levels step by two.
TEST(XMLRPCWriter, RequestLayoutIsByteExact) {
    QD_XMLRPCProtocolHandler handler;
    const qk::Dictionary parameters{{"a", 1}, {"b", "x"}};
    const qk::Array order{"b", "a"};
    std::optional<std::string> error;
    const auto document = handler.createRequest("m", &parameters, &order, nullptr, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(text(document), std::string(kDeclaration) +
                                  "  <methodCall>\r\n"
                                  "    <methodName>m</methodName>\r\n"
                                  "    <params>\r\n"
                                  "      <param>\r\n"
                                  "          <value>\r\n"
                                  "            <string>x</string>\r\n"
                                  "          </value>\r\n"
                                  "      </param>\r\n"
                                  "      <param>\r\n"
                                  "          <value>\r\n"
                                  "            <i4>1</i4>\r\n"
                                  "          </value>\r\n"
                                  "      </param>\r\n"
                                  "    </params>\r\n"
                                  "  </methodCall>\r\n");
}

TEST(XMLRPCWriter, RequestEdges) {
    QD_XMLRPCProtocolHandler handler;
    const qk::Dictionary parameters{{"a", 1}};
    const qk::Array order{"missing"};
    // A name in the order without a matching parameter still fills its position, with a zero and a
    // comment. Dropping it would shift the positions of parameters after it.
    const std::string placeholder = text(handler.createRequest("m", &parameters, &order, nullptr, nullptr));
    EXPECT_NE(placeholder.find("\r\n          <value>\r\n      <i4>0</i4> <!-- parameter has no (nil) value -->\r\n"
                               "          </value>\r\n"),
              std::string::npos)
        << placeholder;
    // Null parameters leave out the params element altogether rather than writing an empty one.
    const std::string bare = text(handler.createRequest("m", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(bare.find("<params>"), std::string::npos);
    // Without an order the parameters' own order, or their recorded one.
    const qk::Dictionary recorded{{QD_kWSRecordParameterOrder, qk::Array{"z", "a"}}, {"a", 1}, {"z", 2}};
    const std::string byRecord = text(handler.createRequest("m", &recorded, nullptr, nullptr, nullptr));
    EXPECT_LT(byRecord.find("<i4>2</i4>"), byRecord.find("<i4>1</i4>"));
    // Markup in the method name and member names is escaped.
    const qk::Dictionary marked{{"p", qk::Dictionary{{"<k&\"'>", "v"}}}};
    const std::string escaped = text(handler.createRequest("a<b>&c", &marked, nullptr, nullptr, nullptr));
    EXPECT_NE(escaped.find("<methodName>a&lt;b&gt;&amp;c</methodName>"), std::string::npos) << escaped;
    EXPECT_NE(escaped.find("<name>&lt;k&amp;&quot;&apos;&gt;</name>"), std::string::npos) << escaped;
}

TEST(XMLRPCWriter, StructsFollowTheirRecordedOrderAndSkipOwnKeys) {
    QD_XMLRPCProtocolHandler handler;
    // The recorded order travels inside the dictionary under a key of its own. The writer has to
    // follow that entry and also leave it out of the members, or the peer would receive a member
    // that is not data.
    const qk::Value record(qk::Dictionary{{QD_kWSRecordParameterOrder, qk::Array{"z", "a"}}, {"a", 1}, {"z", 2}});
    const auto document = handler.createReply(nullptr, &record, nullptr);
    const std::string written = text(document);
    EXPECT_LT(written.find("<name>z</name>"), written.find("<name>a</name>"));
    EXPECT_EQ(written.find("WSRecordParamOrder"), std::string::npos);
    // Of these three keys only k may be written. The reader is wider here: it accepts a member
    // with an empty name, which the writer does not produce.
    const qk::Value own(qk::Dictionary{{"/private", 1}, {"", 2}, {"k", 3}});
    const std::string skipped = text(handler.createReply(nullptr, &own, nullptr));
    EXPECT_EQ(skipped.find("private"), std::string::npos);
    EXPECT_EQ(skipped.find("<name></name>"), std::string::npos);
    EXPECT_NE(skipped.find("<name>k</name>"), std::string::npos);
}

TEST(XMLRPCWriter, ScalarsAreWrittenSoTheyReadBack) {
    struct Case {
        const char* name;
        qk::Value value;
        std::string line;
    };
    // Doubles need enough digits to read back as the same value: 0.1 stays short and a third takes
    // sixteen. With the common six-digit default, 1234567 would become 1.23457e+06, another
    // number. A carriage return is written as a character reference because XML parsers turn a
    // literal CR LF into a single LF. The two boundary dates are the first second of year 0000 and
    // the last of year 9999.
    const std::vector<Case> cases = {
        {"true", qk::Value(true), "<boolean>1</boolean>"},
        {"false", qk::Value(false), "<boolean>0</boolean>"},
        {"int64 within 32 bits", qk::Value::int64(-7), "<i4>-7</i4>"},
        {"int32 max", qk::Value(std::numeric_limits<int32_t>::max()), "<i4>2147483647</i4>"},
        {"tenth", qk::Value(0.1), "<double>0.1</double>"},
        {"third", qk::Value(1.0 / 3), "<double>0.3333333333333333</double>"},
        {"large", qk::Value(1e300), "<double>1e+300</double>"},
        {"denormal", qk::Value(5e-324), "<double>5e-324</double>"},
        {"negative zero", qk::Value(-0.0), "<double>-0</double>"},
        {"seven significant digits", qk::Value(1234567.0), "<double>1234567</double>"},
        {"markup", qk::Value("<a href=\"x\">&'</a>"), "<string>&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;</string>"},
        {"carriage return kept", qk::Value("a\r\nb"), "<string>a&#13;\nb</string>"},
        {"empty string", qk::Value(""), "<string></string>"},
        {"date", qk::Value(qk::Date::fromUnixTime(900684535)), "<dateTime.iso8601>19980717T14:08:55Z</dateTime.iso8601>"},
        {"first date of four-digit years", qk::Value(qk::Date::fromUnixTime(-62167219200.0)),
         "<dateTime.iso8601>00000101T00:00:00Z</dateTime.iso8601>"},
        {"last date of four-digit years", qk::Value(qk::Date::fromUnixTime(253402300799.0)),
         "<dateTime.iso8601>99991231T23:59:59Z</dateTime.iso8601>"},
    };
    QD_XMLRPCProtocolHandler handler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> error;
        const std::string written = text(handler.createReply(nullptr, &c.value, &error));
        EXPECT_FALSE(error);
        // Searching with the line ends and the eight-space indent pins the complete line, so
        // nothing else may stand before or after the element.
        EXPECT_NE(written.find("\r\n        " + c.line + "\r\n"), std::string::npos) << written;
        // And our reader gives the same value back.
        const qk::Dictionary read = handler.parseReplyData("m", written, QD_TextEncoding::UTF8, nullptr);
        const qk::Value* back = read.find(QD_kWSMethodInvocationResult);
        ASSERT_TRUE(back) << read.description();
        // The 64-bit -7 goes out as i4 and comes back as a 32-bit integer, so only the number is
        // compared here, not the kind.
        if (c.value.kind() == qk::Value::Kind::Int64) {
            EXPECT_EQ(back->integerIf(), c.value.integerIf());
        } else {
            EXPECT_EQ(*back, c.value);
        }
        // Negative zero compares equal to zero, so the equality above cannot notice a lost sign;
        // the sign bit can.
        if (c.value.kind() == qk::Value::Kind::Double) {
            EXPECT_EQ(std::signbit(back->asDouble()), std::signbit(c.value.asDouble()));
        }
    }
}

TEST(XMLRPCWriter, ValuesTheFormatCannotCarryAreRefused) {
    // Wraps an integer in two more arrays than would put it exactly at the limit: limit + 1 arrays
    // and the integer make limit + 2 nested values.
    const qk::Value tooDeep = [] {
        qk::Value value(1);
        for (size_t i = 0; i < QD_kXMLRPCMaxNesting + 1; ++i) value = qk::Value(qk::Array{value});
        return value;
    }();
    struct Case {
        const char* name;
        qk::Value value;
        std::string error;
    };
    // The integers start one past each end of the 32-bit range; 2147483648 is 2 to the power 31.
    // The writer is narrower than the reader, which accepts 64 bits. In the nested row 1 shifted
    // by 40 is 1099511627776, and its refusal must fail the whole document. The outer dates lie
    // one second beyond the boundaries accepted in ScalarsAreWrittenSoTheyReadBack. The byte 0xff
    // cannot occur in UTF-8.
    const std::vector<Case> cases = {
        {"above 32 bits", qk::Value::int64(2147483648LL), "Can't write the integer 2147483648: XML-RPC integers are 32-bit"},
        {"below 32 bits", qk::Value::int64(-2147483649LL),
         "Can't write the integer -2147483649: XML-RPC integers are 32-bit"},
        {"nested in a struct", qk::Value(qk::Dictionary{{"k", qk::Array{qk::Value::int64(1LL << 40)}}}),
         "Can't write the integer 1099511627776: XML-RPC integers are 32-bit"},
        {"infinity", qk::Value(std::numeric_limits<double>::infinity()),
         "Can't write the double inf: XML-RPC has no infinity or NaN"},
        {"nan", qk::Value(std::nan("")), "Can't write the double nan: XML-RPC has no infinity or NaN"},
        // A year the four digits cannot hold would be written as other digits: a different date.
        {"date before year 0", qk::Value(qk::Date::fromUnixTime(-62167219201.0)),
         "Can't write the date -62167219201 s from 1970: XML-RPC dates have years 0000 to 9999"},
        {"date in year 10000", qk::Value(qk::Date::fromUnixTime(253402300800.0)),
         "Can't write the date 253402300800 s from 1970: XML-RPC dates have years 0000 to 9999"},
        {"date not a number", qk::Value(qk::Date(std::nan(""))),
         "Can't write the date nan s from 1970: XML-RPC dates have years 0000 to 9999"},
        {"too deep", tooDeep, "Can't write values nested more than 64 deep"},
        {"not UTF-8", qk::Value(std::string("\xff\xfe")), "The document cannot be written in UTF-8"},
    };
    QD_XMLRPCProtocolHandler handler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> error;
        // The same value goes through reply, request and fault, and all three must return no
        // document rather than a partial one. Only the reply's message is compared; for the other
        // two it has to be present.
        EXPECT_FALSE(handler.createReply(nullptr, &c.value, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->substr(0, c.error.size()), c.error);
        const qk::Dictionary parameters{{"p", c.value}};
        // Cleared so that the message left by the reply cannot satisfy the check for the request.
        // The same is done before the fault.
        error.reset();
        EXPECT_FALSE(handler.createRequest("m", &parameters, nullptr, nullptr, &error));
        EXPECT_TRUE(error);
        const qk::Dictionary fault{{"faultCode", c.value}};
        error.reset();
        EXPECT_FALSE(handler.createFault(nullptr, &fault, &error));
        EXPECT_TRUE(error);
    }
}

TEST(XMLRPCWriter, Faults) {
    QD_XMLRPCProtocolHandler handler;
    // A fault given without a string is written with the text Unknown Fault, so the peer still
    // receives one.
    const qk::Dictionary onlyCode{{QD_kWSFaultCode, 5}};
    const qk::Dictionary read = handler.parseReplyData(
        "m", text(handler.createFault(nullptr, &onlyCode, nullptr)), QD_TextEncoding::UTF8, nullptr);
    EXPECT_EQ(read.get(QD_kWSFaultCode), qk::Value(5));
    EXPECT_EQ(read.get(QD_kWSFaultString), qk::Value("Unknown Fault"));
    // The code is given under two keys with different numbers, and the plain faultCode entry must
    // win, so 1 is the number to look for.
    const qk::Dictionary both{{"faultCode", 1}, {QD_kWSFaultCode, 2}, {QD_kWSFaultString, "s"},
                              {QD_kWSFaultExtra, "extra"}};
    const std::string written = text(handler.createFault(nullptr, &both, nullptr));
    EXPECT_NE(written.find("<i4>1</i4>"), std::string::npos);
    EXPECT_NE(written.find("<string>s</string>"), std::string::npos);
    EXPECT_NE(written.find("<name>faultExtra</name>"), std::string::npos);
    // A null fault still gives a document, with nothing inside the fault element. Its root starts
    // in the first column, while the root of a request is indented by two spaces.
    EXPECT_EQ(text(handler.createFault(nullptr, nullptr, nullptr)),
              std::string(kDeclaration) + "<methodResponse>\r\n  <fault>\r\n  </fault>\r\n</methodResponse>\r\n");
}

TEST(XMLRPCWriter, RepliesInTheContextsEncoding) {
    QD_XMLRPCProtocolHandler handler;
    // The context carries the encoding as an integer code, the same form in which parsePostData
    // hands it out.
    const qk::Dictionary context{{QD_kWSTextEncoding, static_cast<int32_t>(QD_TextEncoding::UTF16)}};
    const qk::Value result("Grüße");
    const auto document = handler.createReply(&context, &result, nullptr);
    ASSERT_TRUE(document);
    const std::string bytes = document->toString();
    ASSERT_GE(bytes.size(), 2u);
    // UTF-16 output begins with a big-endian byte order mark. QD_decodeText removes it, so the 39
    // characters compared below are exactly the declaration.
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xfe\xff"));
    const auto decoded = QD_decodeText(bytes, QD_TextEncoding::UTF16);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->substr(0, 39), "<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
    // UTF8 is passed although the bytes are UTF-16, so the reader has to go by what the document
    // itself shows and not by the argument.
    const qk::Dictionary read = handler.parseReplyData("m", bytes, QD_TextEncoding::UTF8, nullptr);
    EXPECT_EQ(read.get(QD_kWSMethodInvocationResult), result);
    // A context without a usable code writes UTF-8.
    const qk::Dictionary odd{{QD_kWSTextEncoding, "UTF-16"}};
    EXPECT_EQ(text(handler.createReply(&odd, &result, nullptr)).substr(0, 38), std::string(kDeclaration).substr(0, 38));
}

TEST(XMLRPCWriter, DataIsBase64InLines) {
    QD_XMLRPCProtocolHandler handler;
    std::string bytes(300, '\0');
    // The index is cut to eight bits, so the data runs from 0 to 255 and then from 0 to 43. It
    // therefore includes zero bytes and bytes above 127, which plain text could not carry.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
    const qk::Value data(qk::Data::fromString(bytes));
    const std::string written = text(handler.createReply(nullptr, &data, nullptr));
    // The encoded text starts on its own line behind three tabs. That whitespace is not data, so
    // the reader has to skip it for the comparison below to hold.
    EXPECT_NE(written.find("        <base64>\r\n\t\t\t"), std::string::npos) << written;
    const qk::Dictionary read = handler.parseReplyData("m", written, QD_TextEncoding::UTF8, nullptr);
    EXPECT_EQ(read.get(QD_kWSMethodInvocationResult), data);
}

TEST(XMLRPCWriter, UnknownKindsAreWrittenAsTheirDescription) {
    QD_XMLRPCProtocolHandler handler;
    // A value constructed without content is not refused like the infinities and late dates: a
    // document is written, and the comment in it names the type number.
    const qk::Value nullObject;
    const std::string written = text(handler.createReply(nullptr, &nullObject, nullptr));
    EXPECT_NE(written.find("<!-- Unknown KXType (1) for parameter - trying string coercion -->"), std::string::npos)
        << written;
}

}  // namespace
