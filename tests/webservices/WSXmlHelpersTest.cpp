/*
 * Exercises the helpers that sit between the XML parser and the web-service messages: element
 * search, text runs, entities, namespace scopes, row dispatch, value types, number parsing, the
 * output buffer and the debug writers. Tree tests start from literal XML passed through parse, and
 * then look up an element with QD_findNamedElement. Namespace tests first load a scope dictionary
 * from an element's attributes, since the qualifying helpers resolve prefixes only against the
 * scope they are given. Output tests read back either the buffer's text and encoded data or the
 * captured standard error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "webservices/QDXMLBuffer.h"
#include "webservices/WSDebug.h"
#include "webservices/WSTypes.h"
#include "webservices/WSXMLHelpers.h"
#include "WSXmlTestSupport.h"

namespace {

// The true argument lets text without an XML declaration through by having one added. A failed
// parse is recorded with its message, but the null tree is still returned, so a test that
// dereferences nodes needs its own ASSERT_TRUE.
QD_XMLTreeRef parse(std::string_view text) {
    std::optional<std::string> error;
    auto tree = QD_parseXML(text, true, QD_TextEncoding::UTF8, &error);
    EXPECT_TRUE(tree) << error.value_or("");
    return tree;
}

TEST(WSXmlHelpers, FindNamedElementDepthFirstByNameOrLocalPart) {
    const auto doc = parse("<a><!--c--><b><SOAP-ENV:Fault>1</SOAP-ENV:Fault></b><fault>2</fault></a>");
    ASSERT_TRUE(doc);
    // Letter case is ignored and a prefix may be left out, so "FAULT" fits SOAP-ENV:Fault. That
    // element lies deeper than the plain fault but comes first in depth-first order.
    const auto found = QD_findNamedElement(doc, "FAULT");
    ASSERT_TRUE(found);
    EXPECT_EQ(QD_getElementName(found), "SOAP-ENV:Fault");
    EXPECT_EQ(QD_getElementName(QD_findNamedElement(doc, "a")), "a");
    EXPECT_FALSE(QD_findNamedElement(QD_findNamedElement(doc, "a"), "a"));  // the tree itself is not tested
    EXPECT_FALSE(QD_findNamedElement(nullptr, "a"));
    EXPECT_EQ(QD_getElementName(nullptr), "");
}

TEST(WSXmlHelpers, TextRunJoinsTextCDATAWhitespaceAndReferences) {
    const auto doc = parse("<v>a <![CDATA[<b>]]> c<x/>d</v>");
    ASSERT_TRUE(doc);
    const auto v = QD_findNamedElement(doc, "v");
    // The run begins at the given node and goes on through its siblings until an element stops it:
    // "a ", the CDATA "<b>" and " c" are joined, and <x/> ends it.
    EXPECT_EQ(QD_copyXMLStringFromTree(v->firstChild()), "a <b> c");
    // Starting on an element gives no value at all, which callers can tell from empty text.
    EXPECT_EQ(QD_copyXMLStringFromTree(v->childAt(3)), std::nullopt);  // the element
    EXPECT_EQ(QD_copyXMLStringFromTree(v->childAt(4)), "d");
    EXPECT_EQ(QD_copyXMLStringFromTree(nullptr), std::nullopt);
}

TEST(WSXmlHelpers, Entities) {
    struct Case {
        std::optional<std::string_view> in;
        std::string byName;
        std::string byText;
    };
    // The first function expects a bare name, the second the whole reference with "&" and ";".
    // What either does not recognise comes back wrapped in "&" and ";", so "&gt;" given as a name
    // turns into "&&gt;;".
    const std::vector<Case> cases = {
        {"lt", "<", "&lt;"},
        {"amp", "&", "&amp;"},
        {"apos", "'", "&apos;"},
        {"nbsp", "&nbsp;", "&nbsp;"},
        {"&gt;", "&&gt;;", ">"},
        {"&quot;", "&&quot;;", "\""},
        {std::nullopt, "<<Unknown Escape>>", "<<Unknown Escape>>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QD_decodeEntityReference(c.in), c.byName);
        EXPECT_EQ(QD_decodeUnparsedEntityReference(c.in), c.byText);
    }
    EXPECT_EQ(QD_entityEncodeString("a&<b"), "a&amp;&lt;b");
    // Existing references are not recognised: the "&" of "&amp;" is encoded again, giving
    // "&amp;amp;".
    EXPECT_EQ(QD_entityEncodeString("'\">&amp;"), "&apos;&quot;&gt;&amp;amp;");
    std::string text = "aXbXXc";
    // The replacement contains the text searched for, so the search must resume after what it
    // inserted or it would never end. Each of the three X's is doubled once.
    QD_findReplaceAll(text, "X", "XX");
    EXPECT_EQ(text, "aXXbXXXXc");
}

TEST(WSXmlHelpers, NamespacesAndQualifiedNames) {
    // Only two of these attributes declare a namespace: the default one and s, whose XMLNS is
    // matched without regard to case. A declaration with nothing after the colon and a name that
    // merely begins with xmlns are passed over.
    const auto doc = parse("<e xmlns='urn:d' XMLNS:s='urn:s' xmlns:='x' xmlnsfoo='y' a='1'/>");
    QD_AutoDict scope;
    QD_xmlQD_GetElementNamespaces(QD_findNamedElement(doc, "e"), scope);
    EXPECT_EQ(scope.getCount(), 2u);
    const auto qualified = QD_xmlNamespaceQualify(scope, "s:Body");
    EXPECT_EQ(qualified.namespaceName, "urn:s");
    EXPECT_EQ(qualified.localName, "Body");
    // A name without a prefix takes the default namespace.
    EXPECT_EQ(QD_xmlNamespaceQualify(scope, "Body").namespaceName, "urn:d");
    // An undeclared prefix gives an absent namespace, not the default one.
    EXPECT_EQ(QD_xmlNamespaceQualify(scope, "u:Body").namespaceName, std::nullopt);
    // A leading colon does not count as a prefix, so the name stays whole.
    EXPECT_EQ(QD_xmlNamespaceQualify(scope, ":Body").localName, ":Body");
    const auto burst = QD_xmlBurstFullyQualifiedName("urn:s|Body");
    EXPECT_EQ(burst.namespaceName, "urn:s");
    EXPECT_EQ(burst.localName, "Body");
    EXPECT_EQ(QD_xmlBurstFullyQualifiedName("|Body").namespaceName, "");
    // With nothing before the bar the name is not split: the namespace is empty and the bar stays
    // in the local name.
    EXPECT_EQ(QD_xmlBurstFullyQualifiedName("|Body").localName, "|Body");
    std::optional<std::string> name = "s:Body";
    // The name is rewritten in place, and left as it was when its prefix is not in the scope.
    QD_fullyQualify(name, scope);
    EXPECT_EQ(name, "urn:s|Body");
    std::optional<std::string> undeclared = "u:Body";
    QD_fullyQualify(undeclared, scope);
    EXPECT_EQ(undeclared, "u:Body");
}

TEST(WSXmlHelpers, InterrogateElementsDispatchesTheFirstMatchingRow) {
    // The line breaks between the elements become whitespace nodes; these are neither dispatched
    // nor listed as unmatched. The prefix a is declared on r, while <two> declares its own default
    // namespace.
    const auto doc = parse("<r xmlns:a='urn:A'>\n <a:one/>\n <two xmlns='URN:B'/>\n <three/>\n <a:four/>\n</r>");
    const auto r = QD_findNamedElement(doc, "r");
    std::vector<std::string> calls;
    auto record = [&](std::string tag) {
        // The tag is captured by value because the parameter is gone by the time the handler runs;
        // calls is shared by reference.
        return [&calls, tag](const QD_XMLTreeRef& element, const QD_AutoDict& scope) -> std::optional<std::string> {
            // The scope a handler receives already includes the element's own declarations, which
            // is how <two> resolves to URN:B.
            const auto name = QD_xmlNamespaceQualify(scope, element->node().string);
            calls.push_back(tag + ":" + name.namespaceName.value_or("-") + "|" + name.localName);
            return std::nullopt;
        };
    };
    // Namespace and name are both compared without regard to case, so "urn:a" with "ONE" takes
    // urn:A|one. Handlers still see the document's own spelling.
    const std::vector<QD_XMLElementInterrogator> rows = {
        {"urn:a", "ONE", record("row1")},
        {std::nullopt, "one", record("row2")},  // never reached for one: row 1 matched first
        {"urn:b", "two", record("row3")},
        {"urn:b", "three", record("row4")},    // three has no namespace: only rows without one
    };
    std::vector<QD_XMLTreeRef> unmatched;
    QD_AutoDict scope;  // the caller's scope: r's own declarations
    QD_xmlQD_GetElementNamespaces(r, scope);
    // No value means that no handler reported an error. Elements that no row takes are appended to
    // the list in document order.
    EXPECT_EQ(QD_xmlInterrogateElements(r, scope, rows, &unmatched), std::nullopt);
    EXPECT_EQ(calls, (std::vector<std::string>{"row1:urn:A|one", "row3:URN:B|two"}));
    ASSERT_EQ(unmatched.size(), 2u);
    EXPECT_EQ(QD_getElementName(unmatched[0]), "three");
    EXPECT_EQ(QD_getElementName(unmatched[1]), "a:four");

    int seen = 0;
    // The first row has no handler and must not keep the rows below it from being tried. Rows
    // without a namespace match whatever the element's namespace is, so an empty scope is enough
    // here.
    const std::vector<QD_XMLElementInterrogator> failing = {
        {std::nullopt, "*", nullptr},
        {std::nullopt, "two", [&](const QD_XMLTreeRef&, const QD_AutoDict&) -> std::optional<std::string> {
             ++seen;
             return "stop here";
         }},
        {std::nullopt, "three", [&](const QD_XMLTreeRef&, const QD_AutoDict&) -> std::optional<std::string> {
             ++seen;
             return std::nullopt;
         }},
    };
    // A returned string ends the walk and becomes the result: <two> fails, so the handler for
    // <three> never runs and seen stays 1. The unmatched list may be null.
    EXPECT_EQ(QD_xmlInterrogateElements(r, QD_AutoDict(), failing, nullptr), "stop here");
    EXPECT_EQ(seen, 1);
}

TEST(WSXmlTypes, TypeTableAndQualifiedNames) {
    struct Case {
        qk::Value value;
        QD_WSTypeID type;
    };
    // Both integer widths map to one type, and an object of no listed kind comes out as unknown
    // instead of failing.
    const std::vector<Case> cases = {
        {qk::Value(), eWSNullType},
        {qk::Value(true), eWSBooleanType},
        {qk::Value(int32_t(1)), eWSIntegerType},
        {qk::Value(int64_t(1) << 40), eWSIntegerType},
        {qk::Value(1.5), eWSDoubleType},
        {qk::Value("s"), eWSStringType},
        {qk::Value(qk::Date(0)), eWSDateType},
        {qk::Value(qk::Data::fromString("d")), eWSDataType},
        {qk::Value(qk::Array()), eWSArrayType},
        {qk::Value(qk::Dictionary()), eWSDictionaryType},
        {qk::Value(std::make_shared<qk::Object>()), eWSUnknownType},
    };
    for (const Case& c : cases) EXPECT_EQ(QD_WSGetQD_WSTypeIDFromKXType(c.value), c.type) << c.value.description();
    EXPECT_EQ(QD_WSGetKXTypeIDFromQD_WSTypeID(3), QD_KXTypeID::Number);
    // IDs 3 and 4 both lead to Number, so the KX type alone cannot tell which of them a value had.
    EXPECT_EQ(QD_WSGetKXTypeIDFromQD_WSTypeID(4), QD_KXTypeID::Number);
    EXPECT_EQ(QD_WSGetKXTypeIDFromQD_WSTypeID(9), QD_KXTypeID::Dictionary);
    EXPECT_EQ(QD_WSGetKXTypeIDFromQD_WSTypeID(0), QD_KXTypeID::None);
    EXPECT_EQ(QD_WSGetKXTypeIDFromQD_WSTypeID(42), QD_KXTypeID::None);

    EXPECT_EQ(QD_WSQualifiedtoWSType(std::string_view(QD_WS_SOAP_2001_SCHEMA_NAMESPACE), "int"), eWSIntegerType);
    EXPECT_EQ(QD_WSQualifiedtoWSType(std::string_view("HTTP://WWW.W3.ORG/1999/XMLSCHEMA"), "timeInstant"), eWSDateType);
    EXPECT_EQ(QD_WSQualifiedtoWSType(std::string_view(QD_WS_SOAP_1999_ENCODING_NAMESPACE), "base64"), eWSDataType);
    // The local name must match in case, although the namespace above did not have to.
    EXPECT_EQ(QD_WSQualifiedtoWSType(std::string_view(QD_WS_SOAP_2001_SCHEMA_NAMESPACE), "Int"), eWSUnknownType);
    EXPECT_EQ(QD_WSQualifiedtoWSType(std::nullopt, "xsd:int"), eWSIntegerType);
    // Without a namespace the part after the last colon decides, and the prefix is not looked up.
    // A name with no colon, or with nothing before it, stays unknown.
    EXPECT_EQ(QD_WSQualifiedtoWSType(std::nullopt, "any:thing:string"), eWSStringType);
    EXPECT_EQ(QD_WSQualifiedtoWSType(std::nullopt, "int"), eWSUnknownType);
    EXPECT_EQ(QD_WSQualifiedtoWSType(std::nullopt, ":int"), eWSUnknownType);
}

// Two readers are compared. The first works like a C literal: a leading 0 means octal and 0x
// hexadecimal, it stops at the first character that does not fit, yields 0 when there are no
// digits and clamps to the 64-bit limits. The second takes decimal text only, allows blanks around
// it, and returns no value for leftovers or overflow.
TEST(WSXmlTypes, IntegersFromText) {
    struct Case {
        const char* text;
        qk::Value cLiteral;
        std::optional<qk::Value> decimal;
    };
    // A result is int32 as long as it fits and int64 beyond that: 2147483647 is the last int32,
    // 2147483648 the first int64.
    const std::vector<Case> cases = {
        {"42", qk::Value(int32_t(42)), qk::Value(int32_t(42))},
        {"010", qk::Value(int32_t(8)), qk::Value(int32_t(10))},
        {"0x10", qk::Value(int32_t(16)), std::nullopt},
        {" \t-17 ", qk::Value(int32_t(-17)), qk::Value(int32_t(-17))},
        {"+5", qk::Value(int32_t(5)), qk::Value(int32_t(5))},
        {"12abc", qk::Value(int32_t(12)), std::nullopt},
        {"", qk::Value(int32_t(0)), std::nullopt},
        {"-", qk::Value(int32_t(0)), std::nullopt},
        {"2147483647", qk::Value(int32_t(2147483647)), qk::Value(int32_t(2147483647))},
        {"2147483648", qk::Value(int64_t(2147483648)), qk::Value(int64_t(2147483648))},
        {"-2147483648", qk::Value(int32_t(-2147483647 - 1)), qk::Value(int32_t(-2147483647 - 1))},
        {"-2147483649", qk::Value(int64_t(-2147483649)), qk::Value(int64_t(-2147483649))},
        {"9223372036854775807", qk::Value(INT64_MAX), qk::Value(INT64_MAX)},
        {"-9223372036854775808", qk::Value(INT64_MIN), qk::Value(INT64_MIN)},
        {"9223372036854775808", qk::Value(INT64_MAX), std::nullopt},
        {"-99999999999999999999", qk::Value(INT64_MIN), std::nullopt},
        {"1.5", qk::Value(int32_t(1)), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const qk::Value literal = QD_makeIntValueFromString(c.text);
        // The kind is compared as well as the value, so a wrong choice of width cannot pass as an
        // equal number.
        EXPECT_EQ(literal.kind(), c.cLiteral.kind());
        EXPECT_EQ(literal, c.cLiteral);
        const auto decimal = QD_makeDecimalIntValueFromString(c.text);
        EXPECT_EQ(decimal.has_value(), c.decimal.has_value());
        if (decimal && c.decimal) {
            EXPECT_EQ(decimal->kind(), c.decimal->kind());
            EXPECT_EQ(*decimal, *c.decimal);
        }
    }
    // Only the first 128 characters are read.
    EXPECT_EQ(QD_makeIntValueFromString(std::string(127, ' ') + "75"), qk::Value(int32_t(7)));

    const qk::Dictionary d{{"i", qk::Value(int32_t(5))}, {"big", qk::Value(int64_t(1) << 40)},
                           {"f", qk::Value(2.0)}, {"h", qk::Value(2.5)}, {"s", qk::Value("5")}};
    // The default is returned unless the entry is a number that an int can hold exactly: 2.0 gives
    // 2, while 2.5, 1 << 40, the string "5" and a missing key fall back.
    EXPECT_EQ(QD_getDictNumber(d, "i", -1), 5);
    EXPECT_EQ(QD_getDictNumber(d, "big", -1), -1);
    EXPECT_EQ(QD_getDictNumber(d, "f", -1), 2);
    EXPECT_EQ(QD_getDictNumber(d, "h", -1), -1);
    EXPECT_EQ(QD_getDictNumber(d, "s", -1), -1);
    EXPECT_EQ(QD_getDictNumber(d, "absent", 7), 7);
}

// The tables made on first use are made once, whichever threads meet that first use.
TEST(WSXmlTypes, TablesBuiltOnceAcrossThreads) {
    std::vector<std::thread> threads;
    // The threads only count mismatches; the main thread checks the total after the joins.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            if (QD_WSQualifiedtoWSType(std::string_view(QD_WS_SOAP_2001_SCHEMA_NAMESPACE), "double") != eWSDoubleType)
                ++wrong;
            // Equal addresses show that internedInt returns a reference to one shared value and
            // not a fresh one.
            if (&internedInt(3) != &internedInt(3) || internedInt(-3) != qk::Value(int32_t(-3))) ++wrong;
            if (QD_getTypeTable().size() != 8) ++wrong;
            // Setting up the statics must be harmless when repeated, and when other threads
            // already use the tables.
            QD_wsInitStatics();
        });
    // The lambdas refer to wrong by reference, so the threads must end before it goes out of
    // scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(WSXmlBuffer, IndentedLinesInTheEncoding) {
    QD_XMLBuffer buffer(QD_TextEncoding::UTF8);
    buffer.addTo(1, "<methodName>%@</methodName>", std::string("m"));
    buffer.addTo(15, "<x>%d</x>", 3);
    // A new buffer already holds the declaration line. Each level adds two spaces and each line
    // ends in CRLF.
    EXPECT_EQ(buffer.text(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n  <methodName>m</methodName>\r\n" +
                                 std::string(30, ' ') + "<x>3</x>\r\n");
    EXPECT_EQ(QD_getIndentString(14), std::string(28, ' '));
    // A negative level gets the same 30 spaces as level 15, not an empty string.
    EXPECT_EQ(QD_getIndentString(-1), std::string(30, ' '));

    QD_XMLBuffer utf16(QD_TextEncoding::UTF16);
    utf16.addTo(0, "<s>\xC3\xA9</s>");
    const auto data = utf16.copyData();
    ASSERT_TRUE(data);
    // The data opens with the big-endian byte order mark, and "<" then takes two bytes. The length
    // 4 is explicit because the literal contains a NUL, where it would otherwise be cut.
    EXPECT_EQ(data->view().substr(0, 4), std::string_view("\xFE\xFF\0<", 4));
    EXPECT_NE(utf16.text().find("encoding=\"UTF-16\""), std::string::npos);
    // The document reads back.
    std::optional<std::string> error;
    // UTF8 is passed here, yet the document's own mark decides how it is read.
    const auto doc = QD_parseXML(data->view(), true, QD_TextEncoding::UTF8, &error);
    ASSERT_TRUE(doc) << error.value_or("");
    EXPECT_EQ(QD_copyXMLStringFromTree(QD_findNamedElement(doc, "s")->firstChild()), "\xC3\xA9");

    QD_XMLBuffer ascii(QD_TextEncoding::ASCII);
    ascii.addTo(0, "\xC3\xA9");
    // A character the encoding cannot express makes copyData return null, with nothing
    // substituted.
    EXPECT_FALSE(ascii.copyData());
    QD_XMLBuffer unknown(static_cast<QD_TextEncoding>(999));
    // An encoding value that is not known falls back to UTF-8.
    EXPECT_EQ(unknown.encoding(), QD_TextEncoding::UTF8);
}

// UTF-8 documents are checked before they are handed out, ASCII runs a word at a time: a bad
// sequence is found wherever it falls against those words, and good ones pass at every offset.
TEST(WSXmlBuffer, UTF8TextIsCheckedWhereverItLies) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // The failing rows are sequences that UTF-8 forbids although some look well formed: C0 AF
    // spells "/" in two bytes, ED A0 80 is U+D800, and F4 90 80 80 is U+110000.
    const std::vector<Case> cases = {
        {"two-byte", "\xC3\xA9", true},
        {"three-byte", "\xE2\x82\xAC", true},
        {"four-byte", "\xF0\x9F\x98\x80", true},
        {"mixed run", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9", true},
        {"lone continuation", "\x80", false},
        {"truncated", "\xE2\x82", false},
        {"overlong", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"invalid byte", "\xFF", false},
        {"sequence cut by ASCII", "\xE2x\x82\xAC", false},
    };
    for (const Case& c : cases) {
        // The text at each offset in a long ASCII line, and at the very end of the document.
        for (size_t before = 0; before < 20; ++before) {
            // Twenty offsets move the sequence through each position of an eight-byte word more
            // than twice, so it also straddles word boundaries.
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(before) + " bytes");
            QD_XMLBuffer buffer(QD_TextEncoding::UTF8);
            buffer.addLine(0, std::string(before, 'a') + c.text + std::string(19, 'b'));
            EXPECT_EQ(buffer.copyData() != nullptr, c.valid);
            QD_XMLBuffer atEnd(QD_TextEncoding::UTF8);
            // beginLine returns the text to append to, with no line end after it, so the sequence
            // can be the document's last bytes.
            atEnd.beginLine(0) += std::string(before, 'a') + c.text;
            EXPECT_EQ(atEnd.copyData() != nullptr, c.valid);
        }
    }
}

TEST(WSXmlDebug, WritersAndTreeDump) {
    WSXmlCapturedStandardError captured;
    QD_wsPrintf("%@ and %d\n", std::string("caf\xC3\xA9 \xE2\x82\xAC"), 7);
    // Output is narrowed to one byte per character: U+00E9 becomes E9, and the euro sign, which
    // has no such byte, becomes ".".
    EXPECT_EQ(captured.text(), "caf\xE9 . and 7\n");

    const auto doc = QD_parseXML("<a x='1'>t</a>", true, QD_TextEncoding::UTF8, nullptr);
    ASSERT_TRUE(doc);
    // This capture takes over from the one above. Locals are destroyed in reverse order, so each
    // hands back the writer it replaced.
    WSXmlCapturedStandardError dump;
    QD_dumpXMLTree(doc, 0);
    const std::string text = dump.text();
    // The dump prints node addresses, which change between runs, so only the text around them is
    // searched for.
    EXPECT_NE(text.find("  - 0x"), std::string::npos);
    EXPECT_NE(text.find(": type kKXXMLNodeTypeElement, name 'a'\n"), std::string::npos);
    EXPECT_NE(text.find("      [ -- 1 ATTRIBUTES --\n        { x: 1 }\n      ]\n"), std::string::npos);
    EXPECT_NE(text.find("    - 0x"), std::string::npos);
    EXPECT_NE(text.find(": type kKXXMLNodeTypeText, name 't'\n"), std::string::npos);
    EXPECT_STREQ(QD_xmlNodeTypeName(12), "kKXXMLNodeTypeWhitespace");
    EXPECT_STREQ(QD_xmlNodeTypeName(16), "??unknown node type??");

    WSXmlCapturedStandardError dict;
    QD_wsDumpDict("label", qk::Dictionary{{"k", qk::Value("v")}});
    // rfind with position 0 tests for a prefix: the label and its rule must come before the XML.
    EXPECT_EQ(dict.text().rfind("label ---\n--------------\n<?xml", 0), 0u);
    EXPECT_NE(dict.text().find("<key>k</key>"), std::string::npos);
}

}  // namespace
