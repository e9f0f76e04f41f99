// Parsing response bodies into trees: names, whitespace, entities, failures and depth.
#include <gtest/gtest.h>

#include "dav/DAVXMLNSBag.h"
#include "dav/DAVXMLTree.h"

namespace {

// The returned reference keeps the root alive after the tree object and the data are gone. A body
// that fails to parse gives a null reference, so callers check it first.
ZV_DAVXMLNode::Ref parse(const std::string& body) {
    qk::Data data = qk::Data::fromString(body);
    return ZV_DAVXMLTree(&data).root();
}

// Builds exactly `depth` elements, each inside the one before, so the root counts as level one.
// Every level binds D again, which keeps each name resolvable at any depth.
std::string nested(size_t depth) {
    std::string body;
    for (size_t i = 0; i < depth; ++i) body += "<D:prop xmlns:D=\"DAV:\">";
    for (size_t i = 0; i < depth; ++i) body += "</D:prop>";
    return body;
}

TEST(DAVXMLTree, ExpandedNamesWhateverThePrefix) {
    for (const char* body : {"<D:multistatus xmlns:D=\"DAV:\"><D:response/></D:multistatus>",
                             "<zz:multistatus xmlns:zz=\"DAV:\"><zz:response></zz:response></zz:multistatus>",
                             "<multistatus xmlns=\"DAV:\"><response/></multistatus>"}) {
        auto root = parse(body);
        ASSERT_TRUE(root) << body;
        EXPECT_EQ(root->name(), ZV_DAVXMLMultiStatusNodeName);
        EXPECT_EQ(root->namespace_(), "DAV:");
        EXPECT_EQ(root->localName(), "multistatus");
        ASSERT_EQ(root->childrenCount(), 1u);
        EXPECT_EQ(root->childrenEnumerator()[0]->name(), ZV_DAVXMLResponseNodeName);
    }
}

TEST(DAVXMLTree, WhitespaceBetweenElementsBecomesText) {
    auto root = parse("<D:multistatus xmlns:D=\"DAV:\">\n  <D:response/></D:multistatus>");
    ASSERT_TRUE(root);
    // White space is not trimmed: the line break and two spaces take index 0, so picking children
    // by position has to allow for them.
    ASSERT_EQ(root->childrenCount(), 2u);
    EXPECT_EQ(root->childrenEnumerator()[0]->name(), ZV_DAVXMLTextNodeName);
    EXPECT_EQ(root->childrenEnumerator()[0]->textContent(), "\n  ");
    EXPECT_EQ(root->childrenEnumerator()[1]->name(), ZV_DAVXMLResponseNodeName);
}

TEST(DAVXMLTree, MixedContentKeepsOrder) {
    auto root = parse("<a xmlns=\"urn:m:\">one<b/>two</a>");
    ASSERT_TRUE(root);
    ASSERT_EQ(root->childrenCount(), 3u);
    EXPECT_EQ(root->childrenEnumerator()[0]->textContent(), "one");
    // name() is the namespace and the local name joined with nothing between them: "urn:m:" and
    // "b" give "urn:m:b".
    EXPECT_EQ(root->childrenEnumerator()[1]->name(), "urn:m:b");
    EXPECT_EQ(root->childrenEnumerator()[2]->textContent(), "two");
}

TEST(DAVXMLTree, NoNamespaceKeepsPlainName) {
    auto root = parse("<plain><child/></plain>");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name(), "plain");
    EXPECT_FALSE(root->namespace_().has_value());
    EXPECT_FALSE(root->localName().has_value());
}

TEST(DAVXMLTree, EntitiesAndCDATAJoinIntoOneTextNode) {
    auto root = parse("<D:href xmlns:D=\"DAV:\">/a &amp; b&#233;&#x1F600;<![CDATA[<raw>]]>&lt;</D:href>");
    ASSERT_TRUE(root);
    ASSERT_EQ(root->childrenCount(), 1u);
    // &#233; arrives as the two UTF-8 bytes C3 A9 and &#x1F600; as the four bytes F0 9F 98 80. The
    // CDATA markers vanish and what they enclose stays literal.
    EXPECT_EQ(root->textContent(), "/a & b\xC3\xA9\xF0\x9F\x98\x80<raw><");
    // content() escapes again on the way out, so the CDATA text returns as &lt;raw&gt;, while
    // decoded characters stay plain bytes.
    EXPECT_EQ(root->content(), "/a &amp; b\xC3\xA9\xF0\x9F\x98\x80&lt;raw&gt;&lt;");
}

TEST(DAVXMLTree, AttributesKeepTheParserForm) {
    auto root = parse("<D:lock xmlns:D=\"DAV:\" xmlns:Z=\"urn:z:\" plain=\"1\" Z:flag=\"a&amp;b\"/>");
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->attributes());
    EXPECT_EQ(root->attributes()->get("plain"), qk::Value("1"));
    // The key is "urn:z:", a form feed, then "flag": \f separates namespace and local name, and
    // the next f starts the word. The value is already unescaped.
    EXPECT_EQ(root->attributes()->get("urn:z:\fflag"), qk::Value("a&b"));
}

TEST(DAVXMLTree, MalformedBodiesGiveNoTree) {
    const char* bodies[] = {
        "",
        "   ",
        "<D:multistatus xmlns:D=\"DAV:\"><D:response>",        // ends too early
        "<a><b></a></b>",                                       // crossed
        "<D:a xmlns:D=\"DAV:\"><X:b/></D:a>",                  // unbound prefix
        "<a>\xFF\xFE</a>",                                      // not UTF-8
        "<a/><b/>",                                             // two roots
    };
    for (const char* body : bodies) EXPECT_EQ(parse(body), nullptr) << body;
    EXPECT_EQ(ZV_DAVXMLTree(nullptr).root(), nullptr);
}

TEST(DAVXMLTree, ExternalEntitiesAreNotLoaded) {
    auto root = parse("<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>");
    // The document still counts as well formed: the reference to the external entity adds no text,
    // and the parse does not fail because of it.
    ASSERT_TRUE(root);
    EXPECT_EQ(root->textContent(), "");
}

TEST(DAVXMLTree, DepthIsCapped) {
    // The limit is inclusive: kMaxDepth nested elements still parse, and one more makes the whole
    // parse fail instead of giving a shortened tree.
    auto atLimit = parse(nested(ZV_DAVXMLTree::kMaxDepth));
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(parse(nested(ZV_DAVXMLTree::kMaxDepth + 1)), nullptr);
    EXPECT_EQ(parse(nested(200000)), nullptr);  // a hostile body: no tree, no crash
}

TEST(DAVXMLTree, MultistatusBody) {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<D:multistatus xmlns:D=\"DAV:\">\n"
        " <D:response>\n"
        "  <D:href>/member/a%20b.txt</D:href>\n"
        "  <D:propstat><D:prop><D:getcontentlength>12</D:getcontentlength></D:prop>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:propstat>\n"
        " </D:response>\n"
        "</D:multistatus>\n";
    auto root = parse(body);
    ASSERT_TRUE(root);
    // The root's first child is white space, so the path has to match by name and pass over text
    // nodes. Deeper steps are separated by "/@".
    auto response = root->simpleTraverseWithPath("DAV:response");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->simpleTraverseWithPath("DAV:href")->textContent(), "/member/a%20b.txt");
    EXPECT_EQ(response->simpleTraverseWithPath("DAV:propstat/@DAV:prop/@DAV:getcontentlength")->textContent(), "12");
    EXPECT_EQ(response->simpleTraverseWithPath("DAV:propstat/@DAV:status")->content(), "HTTP/1.1 200 OK");
}

}  // namespace

namespace {

// Every node as text: name, attributes, text content, children.
std::string dump(const ZV_DAVXMLNode& node) {
    std::string out = node.name() + "(" + node.namespace_().value_or("-") + "," + node.localName().value_or("-");
    if (node.attributes()) out += "," + node.attributes()->description();
    if (node.name() == ZV_DAVXMLTextNodeName) out += ",'" + node.textContent() + "'";
    out += ")[";
    for (const auto& child : node.childrenEnumerator()) out += dump(*child);
    return out + "]";
}

}  // namespace

// Fed in pieces, the tree is the one-piece tree, white space and all.
TEST(DAVXMLTree, BuilderGivesTheSameTreeWhereverTheBodyIsCut) {
    const std::string body = "<?xml version=\"1.0\"?>\n<D:a xmlns:D=\"DAV:\" k=\"v&amp;\">\n <D:b>caf\xC3\xA9 &lt;"
                             "<![CDATA[x]]><!-- c --> y</D:b>\n <D:c/>\n</D:a>";
    const auto whole = parse(body);
    ASSERT_TRUE(whole);
    const std::string expected = dump(*whole);
    // Both pieces are non-empty for every cut, and the cuts also fall between the two bytes of the
    // accented letter, inside "&lt;" and inside the CDATA marker.
    for (size_t cut = 1; cut < body.size(); ++cut) {
        ZV__DAVXMLTreeBuilder builder;
        ASSERT_TRUE(builder.feed(body.data(), cut, false)) << cut;
        ASSERT_TRUE(builder.feed(body.data() + cut, body.size() - cut, true)) << cut;
        ASSERT_TRUE(builder.root()) << cut;
        EXPECT_EQ(dump(*builder.root()), expected) << cut;
    }
    ZV__DAVXMLTreeBuilder early;
    // Leaving off three bytes ends the input at "</D". That is no error while more may come; it
    // becomes one when the empty last piece says that nothing follows.
    EXPECT_TRUE(early.feed(body.data(), body.size() - 3, false));
    EXPECT_FALSE(early.feed(nullptr, 0, true));
    EXPECT_TRUE(early.endedEarly());
    EXPECT_EQ(early.root(), nullptr);
    ZV__DAVXMLTreeBuilder broken;
    // A mismatched tag fails at once, even on a piece not marked as last, and endedEarly() stays
    // false: it tells truncated input from malformed input.
    EXPECT_FALSE(broken.feed("<a></b>", 7, false));
    EXPECT_FALSE(broken.endedEarly());
}

TEST(DAVXMLTree, ParsedNamesAreSharedAndSettersCopyThem) {
    auto first = parse("<D:a xmlns:D=\"DAV:\"/>");
    auto second = parse("<Z:a xmlns:Z=\"DAV:\"/>");
    ASSERT_TRUE(first && second);
    // Compares addresses, not text: equal expanded names from separate parses share one stored
    // string, although the prefixes differ.
    EXPECT_EQ(&first->name(), &second->name());
    EXPECT_FALSE(first->attributes().has_value());
    first->setNamespace("other:");  // write-once: already set
    EXPECT_EQ(first->namespace_(), "DAV:");
    auto plain = parse("<a/>");
    plain->setNamespace("urn:x:");
    EXPECT_EQ(plain->namespace_(), "urn:x:");
    EXPECT_FALSE(parse("<a/>")->namespace_().has_value());  // the shared entry is untouched

    // A long name is the node's own, never kept for good; it reads the same.
    const std::string longName(ZV__DAVXMLNames::kMaxInternedNameLength + 1, 'n');
    auto one = parse("<" + longName + "/>");
    auto two = parse("<" + longName + "/>");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->name(), longName);
    EXPECT_NE(&one->name(), &two->name());
}
