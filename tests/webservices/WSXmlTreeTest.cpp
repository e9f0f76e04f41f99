/*
 * Checks how QD_parseXML turns bytes into a node tree, and what it refuses. Most tests parse a
 * literal, pick the root with rootOf and compare the children through shape, which writes each
 * node's numeric type and string. The rest cover encodings, the added declaration, error reports,
 * build hooks and node lifetime. Errors come back through an optional string that is set on
 * failure and cleared on success, next to a null tree.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "webservices/WSTextEncoding.h"
#include "webservices/WSXMLHelpers.h"
#include "webservices/WSXMLTree.h"
#include "WSXmlTestSupport.h"

namespace {

// When the caller passes no error pointer the message goes to a local and is dropped, so such a
// test sees only the null tree.
QD_XMLTreeRef parse(std::string_view text, std::optional<std::string>* error = nullptr) {
    std::optional<std::string> own;
    return QD_parseXML(text, true, QD_TextEncoding::UTF8, error ? error : &own);
}

// "type:string" for each child, so a tree's shape reads in one line.
std::string shape(const QD_XMLTreeRef& tree) {
    std::string out;
    for (const auto& child : tree->children()) {
        if (!out.empty()) out += ' ';
        out += std::to_string(child->node().type) + ":" + child->node().string;
    }
    return out;
}

// The document node may also hold comments and processing instructions, so the root is its first
// element child, not simply its first child. Null means there is no element.
QD_XMLTreeRef rootOf(const QD_XMLTreeRef& document) {
    for (const auto& child : document->children())
        if (QD_treeIsElement(child)) return child;
    return nullptr;
}

TEST(WSXmlTree, NodesOfADocumentInOrder) {
    const auto doc = parse("<?xml version=\"1.0\"?>\n<!-- top --><?pi data?><r a=\"1\" b='2'> <x/>t<![CDATA[<c>]]>"
                           "<!--in--><y></y>\n</r>");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->node().type, kKXXMLNodeTypeDocument);
    // The declaration and the line break after it leave no node at document level, whereas blanks
    // inside the root are kept as type 12.
    EXPECT_EQ(shape(doc), "5: top  4:pi 2:r");
    const auto root = rootOf(doc);
    EXPECT_EQ(shape(root), "12:  2:x 6:t 7:<c> 5:in 2:y 12:\n");
    const auto* info = QD_treeGetElementInfo(root);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->attributes.size(), 2u);
    // Attributes keep the order in which they were written.
    EXPECT_EQ(info->attributes[0], (std::pair<std::string, std::string>("a", "1")));
    EXPECT_EQ(info->attributes[1], (std::pair<std::string, std::string>("b", "2")));
    EXPECT_FALSE(info->isEmpty);
    // The tree remembers how an element was written: <x/> is marked empty, and <y></y> is not,
    // though neither has children.
    EXPECT_TRUE(QD_treeGetElementInfo(root->childAt(1))->isEmpty);   // <x/>
    EXPECT_FALSE(QD_treeGetElementInfo(root->childAt(5))->isEmpty);  // <y></y>
}

// Character data that expat delivers in pieces (references, long runs, CRLF, buffer
// boundaries) must come back as one run, or a base64 value is cut.
TEST(WSXmlTree, TextDeliveredInPiecesIsOneRun) {
    struct Case {
        const char* name;
        std::string document;
        std::string text;
    };
    std::string longText;
    // The 64 base64 characters are repeated to 1 MiB, long enough that the parser cannot deliver
    // the value in one piece.
    for (int i = 0; i < 1 << 20; ++i) longText += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i % 64];
    std::string wrapped;
    for (size_t i = 0; i < longText.size(); i += 76) wrapped += longText.substr(i, 76) + "\r\n";
    std::string unwrapped;
    // XML reading turns CRLF into a single LF, so the expected text differs from the wrapped input
    // in its line ends.
    for (size_t i = 0; i < longText.size(); i += 76) unwrapped += longText.substr(i, 76) + "\n";
    const std::vector<Case> cases = {
        {"references", "<v>a&#x41;&#65;&lt;b&amp;&gt;&quot;&apos;</v>", "aAA<b&>\"'"},
        {"CRLF lines", "<v>one\r\ntwo\r\n</v>", "one\ntwo\n"},
        {"1 MiB base64", "<v>" + longText + "</v>", longText},
        {"1 MiB base64 in lines", "<v>" + wrapped + "</v>", unwrapped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto doc = parse(c.document);
        ASSERT_TRUE(doc);
        const auto v = rootOf(doc);
        // A single child proves that the pieces were joined; a split value would leave several
        // text nodes whose first part could still look right.
        ASSERT_EQ(v->childCount(), 1u);
        EXPECT_EQ(v->firstChild()->node().type, kKXXMLNodeTypeText);
        EXPECT_EQ(v->firstChild()->node().string, c.text);
    }
}

TEST(WSXmlTree, WhitespaceRunsAreWhitespaceNodes) {
    const auto doc = parse("<a>\r\n  <b> &#32; </b>\t</a>");
    ASSERT_TRUE(doc);
    const auto a = rootOf(doc);
    EXPECT_EQ(shape(a), "12:\n   2:b 12:\t");
    // The reference &#32; is a space and joins the blanks on both sides, giving one whitespace
    // node of three spaces.
    EXPECT_EQ(shape(a->childAt(1)), "12:   ");
}

TEST(WSXmlTree, EncodingsAndMarks) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string utf16be = *QD_encodeText("<?xml version=\"1.0\" encoding=\"UTF-16\"?><v>\xC3\xA9t\xC3\xA9</v>",
                                               QD_TextEncoding::UTF16);
    // The little-endian inputs get their byte order mark FF FE by hand, ahead of the encoded text.
    const std::string utf16le = "\xFF\xFE" + *QD_encodeText("<?xml version=\"1.0\"?><v>\xC3\xA9t\xC3\xA9</v>",
                                                            QD_TextEncoding::UTF16LE);
    const std::string utf16NoDeclaration = "\xFF\xFE" + *QD_encodeText("<v>\xC3\xA9t\xC3\xA9</v>",
                                                                       QD_TextEncoding::UTF16LE);
    const std::vector<Case> cases = {
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><v>\xC3\xA9t\xC3\xA9</v>"},
        {"UTF-8 with a mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?><v>\xC3\xA9t\xC3\xA9</v>"},
        {"UTF-8 mark, no declaration", "\xEF\xBB\xBF<v>\xC3\xA9t\xC3\xA9</v>"},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><v>\xE9t\xE9</v>"},
        {"UTF-16 big-endian", utf16be},
        {"UTF-16 little-endian", utf16le},
        {"UTF-16, no declaration", utf16NoDeclaration},
        {"text before the declaration", "HTTP junk\r\n<?xml version=\"1.0\"?><v>\xC3\xA9t\xC3\xA9</v>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> error;
        // UTF-8 is passed for these cases, so the ISO-8859-1 and UTF-16 ones pass only if the
        // document's declaration or mark takes precedence. Leading text before the declaration is
        // skipped.
        const auto doc = parse(c.bytes, &error);
        ASSERT_TRUE(doc) << error.value_or("");
        // Whatever the input encoding, node strings are UTF-8.
        EXPECT_EQ(rootOf(doc)->firstChild()->node().string, "\xC3\xA9t\xC3\xA9");
    }
}

TEST(WSXmlTree, DeclarationAddedInTheCallersEncoding) {
    std::optional<std::string> error;
    // A lone E9 is not valid UTF-8. The parse works because the added declaration follows the
    // encoding argument, and the node then holds C3 A9.
    const auto doc = QD_parseXML("<v>\xE9</v>", true, QD_TextEncoding::ISOLatin1, &error);
    ASSERT_TRUE(doc) << error.value_or("");
    EXPECT_EQ(rootOf(doc)->firstChild()->node().string, "\xC3\xA9");
    const auto ascii = QD_parseXML("<v>x</v>", true, QD_TextEncoding::ASCII, &error);
    EXPECT_TRUE(ascii);
}

TEST(WSXmlTree, NoDeclarationNotWantedFails) {
    // The old text shows that a failure overwrites the string and that the later success clears
    // it.
    std::optional<std::string> error = "stale";
    EXPECT_FALSE(QD_parseXML("<v>x</v>", false, QD_TextEncoding::UTF8, &error));
    EXPECT_EQ(error, "No valid XML data in response");
    EXPECT_TRUE(QD_parseXML("<?xml version=\"1.0\"?><v>x</v>", false, QD_TextEncoding::UTF8, &error));
    EXPECT_FALSE(error);
}

TEST(WSXmlTree, ParseFailureIsReportedAndWritten) {
    WSXmlCapturedStandardError captured;
    std::optional<std::string> error;
    EXPECT_FALSE(parse("<?xml version=\"1.0\"?>\n<a>\n<b></a>", &error));
    ASSERT_TRUE(error);
    // pos counts bytes from the start of the text: 22 for the declaration line, 4 for "<a>" and
    // its line break, 3 for "<b>" and 2 for "</" make 31. Status 7 is expat's code for mismatched
    // tags.
    EXPECT_EQ(*error, "mismatched tag (line 3, pos 31, status 7)");
    EXPECT_NE(captured.text().find("XML Parse error occurred: "), std::string::npos);
    EXPECT_NE(captured.text().find("mismatched tag"), std::string::npos);
}

// Hostile documents: entity expansion bombs and external entities are refused before anything
// is expanded or fetched; deep nesting stops at the cap.
TEST(WSXmlTree, HostileDocumentsAreRefused) {
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    // Each entity repeats the one before it ten times, so lol9 would expand to 10^9 copies of
    // "lol", about 3 GB.
    for (int i = 1; i < 10; ++i) {
        const std::string inner = i > 1 ? "&lol" + std::to_string(i - 1) + ";" : std::string("&lol;");
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += inner;
        laughs += "\">";
    }
    laughs += "]><lolz>&lol9;</lolz>";
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"http://127.0.0.1:9/never\">]><r>&x;</r>";
    const std::string fileEntity =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>";
    const std::string parameterEntity =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/p\"> %p;]><r/>";
    std::string deep;
    // One level more than the cap, the smallest depth that must fail.
    for (size_t i = 0; i < QD_kXMLMaxDepth + 1; ++i) deep += "<d>";
    for (size_t i = 0; i < QD_kXMLMaxDepth + 1; ++i) deep += "</d>";
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"billion laughs", laughs, "Entity declarations are not accepted"},
        {"external entity", external, "Entity declarations are not accepted"},
        {"file entity", fileEntity, "Entity declarations are not accepted"},
        {"parameter entity", parameterEntity, "Entity declarations are not accepted"},
        {"deep nesting", deep, "Elements nested deeper than 256 levels"},
    };
    // Failed parses also write to standard error; capturing that keeps it out of the test output.
    WSXmlCapturedStandardError captured;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> error;
        EXPECT_FALSE(parse(c.bytes, &error));
        ASSERT_TRUE(error);
        // Only the beginning is compared, since position details may follow the message.
        EXPECT_EQ(error->rfind(c.message, 0), 0u) << *error;
    }
}

TEST(WSXmlTree, NestingUpToTheCapIsRead) {
    std::string deep;
    // Exactly the cap must still parse; with the test above this fixes the limit on both sides.
    for (size_t i = 0; i < QD_kXMLMaxDepth; ++i) deep += "<d>";
    deep += "x";
    for (size_t i = 0; i < QD_kXMLMaxDepth; ++i) deep += "</d>";
    EXPECT_TRUE(parse(deep));
}

// An external DTD is never read; a reference to an entity only it could declare stays a
// reference node in the text run.
TEST(WSXmlTree, ExternalDTDIsNotFetchedAndItsEntitiesStayReferences) {
    const auto doc = parse("<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"http://127.0.0.1:9/r.dtd\"><r>a&ext;b</r>");
    ASSERT_TRUE(doc);
    const auto r = rootOf(doc);
    // The unresolved reference is a node of its own, type 10, between two text nodes. The text run
    // then puts back its "&" and ";".
    EXPECT_EQ(shape(r), "6:a 10:ext 6:b");
    EXPECT_EQ(QD_copyXMLStringFromTree(r->firstChild()), "a&ext;b");
}

TEST(WSXmlTree, HooksSeeElementsAndMayReplaceThem) {
    // elementStarted is called when an element opens, with the root at depth 1. nodeCompleted gets
    // the finished node: returning null keeps it, returning another puts that one in its place.
    struct Hooks : QD_XMLTreeBuildHooks {
        std::vector<std::string> started;
        void elementStarted(const QD_XMLNode& element, size_t depth) override {
            started.push_back(element.string + "@" + std::to_string(depth));
        }
        std::shared_ptr<QD_XMLTree> nodeCompleted(const std::shared_ptr<QD_XMLTree>& node) override {
            if (node->node().string != "import") return nullptr;
            auto types = std::make_shared<QD_XMLTree>(QD_XMLNode{kKXXMLNodeTypeElement, "types", QD_XMLElementInfo{}});
            // The wrapper adopts the original node, so <import> ends up one level deeper than in
            // the document.
            types->appendChild(node);
            return types;
        }
    } hooks;
    std::optional<std::string> error;
    const auto doc = QD_parseXML("<d><import location='x'/><m/></d>", true, QD_TextEncoding::UTF8, &error, &hooks);
    ASSERT_TRUE(doc);
    // Only elements read from the document are reported; the "types" element made by the hook is
    // not.
    EXPECT_EQ(hooks.started, (std::vector<std::string>{"d@1", "import@2", "m@2"}));
    const auto d = rootOf(doc);
    EXPECT_EQ(shape(d), "2:types 2:m");
    EXPECT_EQ(shape(d->firstChild()), "2:import");
}

// Nodes share storage with the rest of their document: a subtree kept after the document is
// dropped stays whole, its parent link lapses as before, and the last holder may be another
// thread. A failed parse and a hook dropping nodes give everything back too (the leak checker
// of the sanitizer builds watches that).
TEST(WSXmlTree, SubtreesOutliveTheirDocument) {
    QD_XMLTreeRef kept;
    QD_XMLTreeRef text;
    {
        auto doc = parse("<r><a x='1'>one<b/>two</a><c/></r>");
        ASSERT_TRUE(doc);
        // From here only the <a> subtree and its first text node are held; the document itself
        // goes at the end of the block.
        kept = rootOf(doc)->firstChild();
        text = kept->firstChild();
        EXPECT_TRUE(kept->nextSibling());
    }
    EXPECT_EQ(shape(kept), "6:one 2:b 6:two");
    ASSERT_TRUE(QD_treeGetElementInfo(kept));
    EXPECT_EQ(*QD_treeGetElementInfo(kept)->attribute("x"), "1");
    // Siblings are found through the parent. <r> is gone, so kept has none, while text still
    // reaches <b> because its parent is kept.
    EXPECT_FALSE(kept->nextSibling());
    EXPECT_EQ(text->nextSibling()->node().string, "b");
    // The move hands the last reference to <a> to the thread, which releases it there. The text
    // node stays readable after the join but loses its siblings.
    std::thread([held = std::move(kept)]() mutable { held.reset(); }).join();
    EXPECT_EQ(text->node().string, "one");
    EXPECT_FALSE(text->nextSibling());

    // The input ends with <b> and <r> still open, so nodes already built have to be released on
    // the failure path.
    EXPECT_FALSE(parse("<r><a>one</a><b>"));
    struct DropAll : QD_XMLTreeBuildHooks {
        std::shared_ptr<QD_XMLTree> nodeCompleted(const std::shared_ptr<QD_XMLTree>& node) override {
            // Both <a> elements are replaced by comments, so the originals and their text have no
            // holder left once the hook returns.
            return node->node().string == "a" ? std::make_shared<QD_XMLTree>(QD_XMLNode{kKXXMLNodeTypeComment, "gone", std::nullopt}) : nullptr;
        }
    } hooks;
    std::optional<std::string> error;
    const auto doc = QD_parseXML("<r><a>1</a><a>2</a></r>", true, QD_TextEncoding::UTF8, &error, &hooks);
    ASSERT_TRUE(doc);
    EXPECT_EQ(shape(rootOf(doc)), "5:gone 5:gone");
}

}  // namespace
