// Response bodies parsed into DAV XML trees, every node walked, the tree written back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dav/DAVXMLNSBag.h"
#include "dav/DAVXMLTree.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool silenced = qk_fuzz::silenceLog();
    (void)silenced;

    qk::Data data(bytes, size);
    ZV_DAVXMLTree tree(&data);
    ZV_DAVXMLNode::Ref root = tree.root();
    if (!root) return 0;

    (void)root->textContent();
    (void)root->content();
    std::string written = root->description();
    ZV_DAVXMLNSBag bag;
    (void)root->ZV_xmlStringWithBag(&bag);
    (void)bag.allXMLNSAttributes();
    (void)root->dataUsingEncoding(ZV_kStringEncodingUTF8);

    for (const char* path : {"DAV:response", "DAV:response/@DAV:href", "DAV:propstat/@DAV:prop/@DAV:getcontentlength",
                             "DAV:response/@DAV:propstat/@DAV:status", "DAV:locktoken/@DAV:href", "", "/", "@", "/@"}) {
        if (auto node = root->simpleTraverseWithPath(path)) {
            (void)node->textContent();
            (void)node->content();
        }
    }

    // Every node: its fields, and the text of the shallow ones (deep ones are covered by
    // their ancestors' text, and walking each would make the run quadratic).
    std::vector<std::pair<const ZV_DAVXMLNode*, size_t>> pending{{root.get(), 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        (void)node->name();
        (void)node->localName();
        (void)node->namespace_();
        if (node->attributes()) (void)node->attributes()->size();
        if (depth < 3) {
            (void)node->textContent();
            (void)node->description();
        }
        for (const auto& child : node->childrenEnumerator()) pending.emplace_back(child.get(), depth + 1);
    }

    // What the library writes from a parsed tree is well-formed, and writing what it reads as
    // gives the same text again. (Names without a namespace are not written, so a root without
    // one writes nothing, and an element whose children are all such names comes back empty:
    // hence the second writing is the one compared.)
    if (written.empty()) return 0;
    qk::Data again = qk::Data::fromString(written);
    ZV_DAVXMLTree reparsed(&again);
    QK_FUZZ_EXPECT(reparsed.root());
    const std::string rewritten = reparsed.root()->description();
    qk::Data third = qk::Data::fromString(rewritten);
    ZV_DAVXMLTree reparsedAgain(&third);
    QK_FUZZ_EXPECT(reparsedAgain.root());
    QK_FUZZ_EXPECT(reparsedAgain.root()->description() == rewritten);
    return 0;
}
