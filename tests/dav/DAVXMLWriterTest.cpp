// The namespace table and the node writer: exact output, prefixes, splits, and names that
// must not be able to change a document's structure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dav/DAVXMLNSBag.h"
#include "dav/DAVXMLNode.h"
#include "dav/DAVXMLTree.h"

namespace {

using Node = ZV_DAVXMLNode;

// Sets the expanded name and nothing else: namespace and local name stay unset, so the writer has
// to split the name itself.
Node::Ref node(const std::string& name) { return Node::nodeWithName(name); }

// Content can be set once per node, so each piece of text gets a fresh node.
Node::Ref textNode(const std::string& text) {
    auto t = node(ZV_DAVXMLTextNodeName);
    t->setContent(text);
    return t;
}

TEST(DAVXMLWriter, PropfindAllpropIsCompact) {
    auto root = node(ZV_DAVXMLPropFindNodeName);
    root->addChild(node(ZV_DAVXMLAllPropNodeName));
    EXPECT_EQ(root->description(), "<x0:propfind xmlns:x0=\"DAV:\"><x0:allprop/></x0:propfind>");
    // The encoded document is the same text as description() with an XML declaration and a line
    // break in front, and no line break at the end.
    EXPECT_EQ(root->dataUsingEncoding(ZV_kStringEncodingUTF8)->toString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
              "<x0:propfind xmlns:x0=\"DAV:\"><x0:allprop/></x0:propfind>");
}

TEST(DAVXMLWriter, PrefixesFollowDocumentOrderAndRepeat) {
    auto root = node(ZV_DAVXMLPropNodeName);
    root->addChild(node(std::string(ZV_DAVQuindleKitNameSpace) + "/w1/alpha"));  // learned: ns ".../w1/"
    root->addChild(node("urn:writer-test:beta"));
    root->addChild(node(std::string(ZV_DAVQuindleKitNameSpace) + "/w1/alpha"));
    root->addChild(node(ZV_DAVXMLHREFNodeName));
    // Prefix numbers are given at first use in document order: the root takes x0, alpha x1, beta
    // x2. The second alpha and the href reuse x1 and x0. The root's start tag declares all three,
    // including the two that first occur in its children.
    EXPECT_EQ(root->description(),
              "<x0:prop xmlns:x0=\"DAV:\" xmlns:x1=\"" + std::string(ZV_DAVQuindleKitNameSpace) +
                  "/w1/\" xmlns:x2=\"urn:writer-test:\"><x1:alpha/><x2:beta/><x1:alpha/><x0:href/></x0:prop>");
}

TEST(DAVXMLWriter, EmptyElementsAndClosingTags) {
    auto root = node(ZV_DAVXMLLockTokenNodeName);
    EXPECT_EQ(root->description(), "<x0:locktoken xmlns:x0=\"DAV:\"/>");
    auto href = node(ZV_DAVXMLHREFNodeName);
    root->addChild(href);
    EXPECT_EQ(root->description(), "<x0:locktoken xmlns:x0=\"DAV:\"><x0:href/></x0:locktoken>");
    // The href is changed after it was added, and the next output shows the new text: the parent
    // holds the same node, not a copy.
    href->addChild(textNode("opaquelocktoken:1"));
    EXPECT_EQ(root->description(),
              "<x0:locktoken xmlns:x0=\"DAV:\"><x0:href>opaquelocktoken:1</x0:href></x0:locktoken>");
}

TEST(DAVXMLWriter, UnsplittableRootWritesNothing) {
    auto root = node("plainword");
    root->addChild(node(ZV_DAVXMLHREFNodeName));
    // "plainword" has neither a colon nor a slash to split at, so the root cannot get a prefix.
    // Its whole subtree goes with it, even the href child that could be written alone.
    EXPECT_EQ(root->description(), "");
    EXPECT_EQ(root->dataUsingEncoding(ZV_kStringEncodingUTF8)->toString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n");
}

TEST(DAVXMLWriter, DocumentInOtherEncodings) {
    auto root = node(ZV_DAVXMLDisplayNameNodeName);
    root->addChild(textNode("caf\xC3\xA9"));
    // The two UTF-8 bytes C3 A9 become the single Latin-1 byte E9, and the declaration names the
    // encoding really used.
    auto latin1 = root->dataUsingEncoding(ZV_kStringEncodingISOLatin1);
    ASSERT_TRUE(latin1);
    EXPECT_EQ(latin1->toString(), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
                                  "<x0:displayname xmlns:x0=\"DAV:\">caf\xE9</x0:displayname>");
    EXPECT_EQ(root->dataUsingEncoding(ZV_kStringEncodingInvalid), nullptr);
    auto snowman = node(ZV_DAVXMLDisplayNameNodeName);
    snowman->addChild(textNode("\xE2\x98\x83"));
    // A character the target encoding lacks makes the whole conversion fail with null; it is not
    // replaced or left out.
    EXPECT_EQ(snowman->dataUsingEncoding(ZV_kStringEncodingASCII), nullptr);
}

TEST(DAVXMLWriter, TextEscapingKeepsApostrophe) {
    auto root = node(ZV_DAVXMLDisplayNameNodeName);
    root->addChild(textNode("a<b&c\"d'e>"));
    EXPECT_EQ(root->description(), "<x0:displayname xmlns:x0=\"DAV:\">a&lt;b&amp;c&quot;d'e&gt;</x0:displayname>");
}

TEST(DAVXMLWriter, AttributesNeedAnExpandedName) {
    auto root = Node::nodeWithName(ZV_DAVXMLOwnerNodeName,
                                   qk::Dictionary{{"plain", "dropped"}, {"DAV:kind", "a\"b<c"}});
    // "plain" has no namespace and is dropped, while "DAV:kind" is split like an element name and
    // shares x0 with its element. Attributes from the dictionary come after the namespace
    // declarations.
    EXPECT_EQ(root->description(), "<x0:owner xmlns:x0=\"DAV:\" x0:kind=\"a&quot;b&lt;c\"/>");
}

TEST(DAVXMLWriter, AttributeCarryingNamesOfTheLibrary) {
    // The node has no attribute dictionary, so `include` comes from the library's name constant
    // itself and is written straight after the tag name, before the declarations. Names from
    // elsewhere that carry an attribute in this way are dropped, as the hostile name tests show.
    EXPECT_EQ(node(ZV_DAVXMLGetACLWithInheritanceNodeName)->description(),
              "<x0:acl include=\"inheritance-type\" xmlns:x0=\"DAV:\"/>");
    auto root = node(ZV_DAVXMLGetACLNodeName);
    root->addChild(node(ZV_DAVXMLResetACLForAllChildrenNodeName));
    EXPECT_EQ(root->description(), "<x0:acl xmlns:x0=\"DAV:\" xmlns:x1=\"" + std::string(ZV_DAVQuindleKitNameSpace) +
                                       "\"><x1:access-control-resource-set scope=\"descendants-only\"/></x0:acl>");
}

TEST(DAVXMLWriter, WriteOnceSetters) {
    auto n = node("urn:once:thing");
    n->setContent("first");
    n->setContent("second");
    n->setNamespace("urn:once:");
    n->setNamespace("urn:other:");
    n->setLocalName("thing");
    n->setLocalName("other");
    // The first value wins and later calls are ignored without an error, so a caller cannot
    // correct a namespace or local name by setting it again.
    EXPECT_EQ(*n->namespace_(), "urn:once:");
    EXPECT_EQ(*n->localName(), "thing");
    auto t = textNode("first");
    t->setContent("second");
    EXPECT_EQ(t->textContent(), "first");
}

TEST(DAVXMLWriter, NonNodeChildrenAreWrittenAsText) {
    auto root = node(ZV_DAVXMLDisplayNameNodeName);
    root->addChild(qk::Value("x&y"));
    root->addChild(qk::Value(12));
    // A child that is a plain value is turned into text and escaped like a text node. Neighbours
    // join without a separator, so "x&y" and 12 read as x&amp;y12.
    EXPECT_EQ(root->description(), "<x0:displayname xmlns:x0=\"DAV:\">x&amp;y12</x0:displayname>");
}

TEST(DAVXMLWriter, TraversalBacktracksOverSiblings) {
    auto root = node(ZV_DAVXMLActiveLockNodeName);
    root->addChild(node(ZV_DAVXMLLockTokenNodeName));
    auto second = node(ZV_DAVXMLLockTokenNodeName);
    auto href = node(ZV_DAVXMLHREFNodeName);
    second->addChild(href);
    root->addChild(second);
    // The first locktoken matches the first step but has no href. The search must then go on to
    // the second locktoken instead of giving up at the first match.
    EXPECT_EQ(root->simpleTraverseWithPath("DAV:locktoken/@DAV:href"), href);
    EXPECT_EQ(node(ZV_DAVXMLActiveLockNodeName)->simpleTraverseWithPath("DAV:locktoken/@DAV:href"), nullptr);
    EXPECT_EQ(root->simpleTraverseWithPath(""), nullptr);
    href->addChild(textNode("t"));
    // "#TEXT" works as a path step like any element name, so a path can end at the text node
    // itself.
    EXPECT_EQ(root->simpleTraverseWithPath("DAV:locktoken/@DAV:href/@#TEXT")->textContent(), "t");
}

TEST(DAVXMLWriter, ContentEscapesTextContentDoesNot) {
    auto href = node(ZV_DAVXMLHREFNodeName);
    href->addChild(textNode("/a&b"));
    EXPECT_EQ(href->content(), "/a&amp;b");
    EXPECT_EQ(href->textContent(), "/a&b");
    auto prop = node(ZV_DAVXMLPropNodeName);
    prop->addChild(href);
    // content() leaves out the node's own tag and writes its children as a fragment. The href is
    // outermost there, so it carries the namespace declaration itself.
    EXPECT_EQ(prop->content(), "<x0:href xmlns:x0=\"DAV:\">/a&amp;b</x0:href>");
    EXPECT_EQ(node(ZV_DAVXMLPropNodeName)->textContent(), "");
}

TEST(DAVXMLWriter, WritingDoesNotChangeTheNode) {
    auto root = node(ZV_DAVXMLPropNodeName);
    root->addChild(node(ZV_DAVXMLHREFNodeName));
    std::string first = root->description();
    EXPECT_EQ(root->description(), first);
    EXPECT_EQ(root->childrenCount(), 1u);
    // The split worked out while writing is not stored in the node. If it were, the write-once
    // rule would make a later setNamespace() call have no effect.
    EXPECT_FALSE(root->namespace_().has_value());
}

// --- namespace table ---------------------------------------------------------------------------

struct SplitCase {
    // An empty `ns` means the name cannot be split, which differs from a split with an empty
    // namespace.
    std::string name;
    std::optional<std::string> ns;
};

TEST(DAVXMLNSBag, SplitsExpandedNames) {
    const std::string S = ZV_DAVQuindleKitNameSpace;
    const std::string R = ZV_DAVRequestInstructionNameSpace;
    // An unregistered name is cut after its last slash or colon: "urn:split:last" gives
    // "urn:split:" and "last". Something must remain after the cut, so "DAV:" and "endsinslash/"
    // have no namespace.
    const SplitCase cases[] = {
        {"DAV:locktoken", "DAV:"},
        {"DAV:href", "DAV:"},
        {ZV_DAVXMLVarnellDoubleHeaderNodeName, ZV_VarnellWebDAVNameSpace},
        {ZV_DAVXMLGetReadCommentsPrivilegeNode, S},
        {R + "action", R},
        // Not registered, in the nested namespace: the longest known namespace wins.
        {R + "unregistered-name", R},
        {"http://split.example/ns/leaf", "http://split.example/ns/"},
        {"http://split.example/ns/other", "http://split.example/ns/"},
        {"urn:split:last", "urn:split:"},
        {"endsinslash/", std::nullopt},
        {"endsincolon:", std::nullopt},
        {"plainword", std::nullopt},
        {"DAV:", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ZV_DAVXMLNSBag::namespaceForTag(c.name), c.ns) << c.name;
}

TEST(DAVXMLNSBag, LearnedShortNamespaceDoesNotBreakLaterNames) {
    ZV_DAVXMLNSBag bag;
    EXPECT_EQ(bag.tagForNSTag("http:bare"), "x0:bare");  // learns "http:"
    // The order of these calls matters. Once "http:" is known, it is also a prefix of this longer
    // name, and using it would leave "//learn.example/ns/thing" as the local name. A known
    // namespace must therefore be passed over when the rest still holds a slash.
    EXPECT_EQ(bag.tagForNSTag("http://learn.example/ns/thing"), "x1:thing");
    EXPECT_EQ(ZV_DAVXMLNSBag::namespaceForTag("http://learn.example/ns/thing"), "http://learn.example/ns/");
    EXPECT_EQ(*bag.allXMLNSAttributes(), "xmlns:x0=\"http:\" xmlns:x1=\"http://learn.example/ns/\"");
}

TEST(DAVXMLNSBag, BagPrefixesAndDeclarations) {
    ZV_DAVXMLNSBag bag;
    // A bag that has given out no prefix returns an absent value, not an empty string.
    EXPECT_FALSE(bag.allXMLNSAttributes().has_value());
    EXPECT_EQ(bag.tagForNSTag("DAV:prop"), "x0:prop");
    EXPECT_EQ(bag.tagForNSTag("urn:bag-test:a"), "x1:a");
    EXPECT_EQ(bag.tagForNSTag("DAV:prop"), "x0:prop");
    // A name that cannot be split uses up no prefix number and adds no declaration, as the list
    // below shows.
    EXPECT_EQ(bag.tagForNSTag("nothing"), std::nullopt);
    EXPECT_EQ(*bag.allXMLNSAttributes(), "xmlns:x0=\"DAV:\" xmlns:x1=\"urn:bag-test:\"");
}

TEST(DAVXMLNSBag, LocalRegistrationUsesTheGivenNamespace) {
    ZV_DAVXMLNSBag bag;
    // A name shorter than its namespace cannot begin with it, so the call registers nothing and
    // "short" stays unsplittable.
    bag.registerLocalNSTag("short", "urn:much-longer-namespace:");  // shorter than the URI: nothing
    bag.registerLocalNSTag("urn:local:name", "urn:local:");
    EXPECT_EQ(bag.tagForNSTag("urn:local:name"), "x0:name");
    EXPECT_EQ(bag.tagForNSTag("short"), std::nullopt);
}

// --- names that reach the text ------------------------------------------------------------------

TEST(DAVXMLWriter, HostileNamesCannotChangeStructure) {
    auto root = node(ZV_DAVXMLPropNodeName);
    root->addChild(node("http://evil.example/a><injected"));
    root->addChild(node("urn:evil:a b=\"c\""));
    root->addChild(Node::nodeWithName(ZV_DAVXMLHREFNodeName, qk::Dictionary{{"urn:evil:x\"y", "v"}}));
    // The two element names hold characters that would end a tag or start an attribute, so those
    // elements are left out whole. For a bad attribute name only the attribute goes, and its href
    // element stays.
    EXPECT_EQ(root->description(), "<x0:prop xmlns:x0=\"DAV:\"><x0:href/></x0:prop>");
}

TEST(DAVXMLWriter, HostileNamespaceURIIsQuotedAndSurvivesARoundTrip) {
    const std::string hostile = "urn:x\"><y a='1'&";
    auto root = node(hostile + "prop");
    // Setting the namespace fixes where the name is cut; what follows it, "prop", is the local
    // name. Unlike a local name, a namespace may hold markup characters, because it is written as
    // a quoted and escaped attribute value.
    root->setNamespace(hostile);
    root->addChild(textNode("v"));
    std::string text = root->description();
    EXPECT_EQ(text, "<x0:prop xmlns:x0=\"urn:x&quot;&gt;&lt;y a='1'&amp;\">v</x0:prop>");
    // The data object lives only until the end of this statement, so the tree has to hold
    // everything it needs by itself.
    auto tree = ZV_DAVXMLTree::treeWithXMLData(std::make_shared<qk::Data>(qk::Data::fromString(text)).get());
    ASSERT_TRUE(tree->root());
    EXPECT_EQ(*tree->root()->namespace_(), hostile);
    // One child, the text "v", shows that the `<y` inside the namespace was read back as
    // characters and not as an element.
    EXPECT_EQ(tree->root()->childrenCount(), 1u);
}

TEST(DAVXMLWriter, ParsedTreeWritesBack) {
    const std::string body =
        "<D:multistatus xmlns:D=\"DAV:\" xmlns:Z=\"urn:roundtrip:\"><D:response Z:flag=\"1\"><D:href>/a</D:href>"
        "<Z:extra/></D:response></D:multistatus>";
    qk::Data data = qk::Data::fromString(body);
    ZV_DAVXMLTree tree(&data);
    ASSERT_TRUE(tree.root());
    // Attribute names keep the parser's separator form, which is not an expanded name: dropped.
    EXPECT_EQ(tree.root()->description(),
              "<x0:multistatus xmlns:x0=\"DAV:\" xmlns:x1=\"urn:roundtrip:\"><x0:response><x0:href>/a</x0:href>"
              "<x1:extra/></x0:response></x0:multistatus>");
}

TEST(DAVXMLNode, DeepTreeIsDestroyedWithoutRecursion) {
    auto root = node(ZV_DAVXMLPropNodeName);
    // `tip` is a plain pointer that owns nothing; the chain is kept alive from `root`, each node
    // by its parent. `next` has to be read before the move, because `child` is empty afterwards.
    Node* tip = root.get();
    for (int i = 0; i < 1000000; ++i) {
        auto child = node(ZV_DAVXMLPropNodeName);
        Node* next = child.get();
        tip->addChild(std::move(child));
        tip = next;
    }
    root.reset();  // a recursive destructor would overflow the stack here
    SUCCEED();
}

TEST(DAVXMLNode, CollectionNode) {
    auto c = Node::collectionNode();
    EXPECT_EQ(c->name(), "DAV:collection");
    EXPECT_EQ(c->childrenCount(), 0u);
    // A node without children has no child list at all, so hasChildList() and a count of zero are
    // separate facts.
    EXPECT_FALSE(c->hasChildList());
}

}  // namespace

namespace {

// Writers on many threads share the process-wide table while it learns new namespaces.
TEST(DAVXMLNSBag, ConcurrentWritersShareTheTable) {
    std::atomic<bool> done{false};
    // Polls 1200 times at 100 ms, so after about two minutes without `done` it aborts the process.
    // A deadlock would otherwise hang the joins below for ever.
    std::thread watchdog([&] {
        for (int i = 0; i < 1200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            std::fprintf(stderr, "ConcurrentWritersShareTheTable: deadlock suspected\n");
            std::abort();
        }
    });
    std::vector<std::thread> writers;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([t, &mismatches] {
            for (int i = 0; i < 300; ++i) {
                // i % 50 gives 50 namespaces, each visited six times by every thread, so the
                // threads compete to learn the same entries and then read them back.
                const std::string ns = "urn:concurrent:" + std::to_string(i % 50) + ":";
                auto root = Node::nodeWithName(ZV_DAVXMLPropNodeName);
                root->addChild(Node::nodeWithName(ns + "p" + std::to_string(t)));
                const std::string expected = "<x0:prop xmlns:x0=\"DAV:\" xmlns:x1=\"" + ns + "\"><x1:p" +
                                             std::to_string(t) + "/></x0:prop>";
                if (root->description() != expected) ++mismatches;
            }
        });
    }
    for (auto& w : writers) w.join();
    // Must come before the watchdog's join; otherwise the join would wait out the full two minutes
    // and end in the abort.
    done = true;
    watchdog.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace

namespace {

// Servers' names in ever new namespaces, from several writers at once: the shared table stops
// learning at its bounds, and every name still splits and writes as it would have.
TEST(DAVXMLNSBag, LearningIsBoundedAndNeverChangesResults) {
    constexpr int kThreads = 4, kPerThread = 800;  // well past both bounds
    std::atomic<int> mismatches{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t, &mismatches] {
            for (int i = 0; i < kPerThread; ++i) {
                // Thread number and index together make each id unique, such as "2-17", so every
                // pass brings two namespaces that no other pass uses: 4 x 800 x 2 = 6400 in all.
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                const std::string slashNS = "http://bound.example/ns" + id + "/";
                const std::string colonNS = "urn:bound:" + id + ":";
                // Prefixes belong to the bag and learned names to the shared table. A new bag per
                // pass makes the numbering start at x0 again, whatever the other threads do.
                ZV_DAVXMLNSBag bag;
                // Twice each: the second answer comes from the table when it had room.
                for (int round = 0; round < 2; ++round) {
                    // This call does not involve the bag and takes no prefix, so "DAV:prop" below
                    // still gets x0.
                    if (ZV_DAVXMLNSBag::namespaceForTag(slashNS + "p" + id) != slashNS) ++mismatches;
                    if (bag.tagForNSTag("DAV:prop") != "x0:prop") ++mismatches;
                    if (bag.tagForNSTag(slashNS + "leaf") != "x1:leaf") ++mismatches;
                    if (bag.tagForNSTag(colonNS + "n" + id) != "x2:n" + id) ++mismatches;
                    // In a registered namespace nested in another, and not a name at all.
                    if (bag.tagForNSTag(std::string(ZV_DAVRequestInstructionNameSpace) + "x" + id) != "x3:x" + id)
                        ++mismatches;
                    // The spaces make this no valid local name, so an absent result is expected
                    // and a present one counts as a mismatch. It must not use up a prefix either,
                    // or the declarations checked below would differ.
                    if (bag.tagForNSTag(slashNS + "not a name")) ++mismatches;
                }
                const std::string expected = "xmlns:x0=\"DAV:\" xmlns:x1=\"" + slashNS + "\" xmlns:x2=\"" + colonNS +
                                             "\" xmlns:x3=\"" + ZV_DAVRequestInstructionNameSpace + "\"";
                if (bag.allXMLNSAttributes() != expected) ++mismatches;
            }
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Equality checks both sides: the table did fill up, and threads adding at the same moment did
    // not push it past the bound. The counts are process-wide, so they include what earlier tests
    // in the same run learned.
    EXPECT_EQ(ZV_DAVXMLNSBag::_learnedNameCount(), ZV_DAVXMLNSBag::kMaxLearnedNames);
    EXPECT_EQ(ZV_DAVXMLNSBag::_learnedNamespaceCount(), ZV_DAVXMLNSBag::kMaxLearnedNamespaces);

    // With the table full, the cases that depend on which namespaces are known still split
    // as before: a learned short namespace is passed over, the longest namespace wins.
    const std::string R = ZV_DAVRequestInstructionNameSpace;
    const SplitCase cases[] = {
        {"http:full", "http:"},
        {"http://full.example/ns/leaf", "http://full.example/ns/"},
        {R + "unregistered-when-full", R},
        {std::string(ZV_DAVQuindleKitNameSpace) + "plain", ZV_DAVQuindleKitNameSpace},
        {"urn:full:a.b-c_d", "urn:full:"},
        {"endsinslash/", std::nullopt},
        {"DAV:", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ZV_DAVXMLNSBag::namespaceForTag(c.name), c.ns) << c.name;
    auto root = Node::nodeWithName(ZV_DAVXMLPropNodeName);
    root->addChild(Node::nodeWithName("http://after.example/full/thing"));
    // The namespace is new and the table has no room for it, yet the writer still gives it x1 and
    // declares it. The unchanged count afterwards shows that the output did not depend on learning
    // it.
    EXPECT_EQ(root->description(),
              "<x0:prop xmlns:x0=\"DAV:\" xmlns:x1=\"http://after.example/full/\"><x1:thing/></x0:prop>");
    EXPECT_EQ(ZV_DAVXMLNSBag::_learnedNamespaceCount(), ZV_DAVXMLNSBag::kMaxLearnedNamespaces);
}

}  // namespace
