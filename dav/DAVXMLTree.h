// Parses XML response bodies into ZV_DAVXMLNode trees named by expanded names: in one piece
// (ZV_DAVXMLTree) or as the bytes arrive (ZV__DAVXMLTreeBuilder).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QuindleKit/Data.h"
#include "QuindleKit/Object.h"
#include "QuindleKit/StringHash.h"
#include "dav/DAVXMLNode.h"

// Builds a tree from a body fed chunk by chunk; the result does not depend on where the
// chunks are cut. A listener may take each child of the root as soon as it ends (the child
// is then not kept in the tree) and may leave out the text runs made only of white space
// directly inside the elements it names, for readers that never look at them.
class ZV__DAVXMLTreeBuilder {
public:
    static constexpr size_t kMaxDepth = 256;

    class Listener {
    public:
        virtual ~Listener() = default;
        // Whether white-space-only text directly inside this element becomes text nodes
        // (depth 0 is the root; `parentKeeps` is the answer for its parent).
        virtual bool keepsBlankText(const ZV_DAVXMLNode& element, size_t depth, bool parentKeeps) = 0;
        // A child of the root has ended; true when the listener took it.
        virtual bool takeRootChild(const ZV_DAVXMLNode::Ref& element) = 0;
    };

    explicit ZV__DAVXMLTreeBuilder(Listener* listener = nullptr);
    ~ZV__DAVXMLTreeBuilder();
    ZV__DAVXMLTreeBuilder(const ZV__DAVXMLTreeBuilder&) = delete;
    ZV__DAVXMLTreeBuilder& operator=(const ZV__DAVXMLTreeBuilder&) = delete;

    // Parses the next bytes; `final` marks the end of the body. False once the body failed.
    bool feed(const char* bytes, size_t length, bool final);
    // The body failed: malformed, too deep, out of memory, or (after the final feed) incomplete.
    bool failed() const { return failed_ || malformed_; }
    // The body failed only by ending early: every byte received was well-formed so far.
    bool endedEarly() const { return endedEarly_ && !malformed_ && !failed_; }
    // The root once the final feed succeeded; null otherwise.
    ZV_DAVXMLNode::Ref root() const { return finished_ && !failed() ? root_ : nullptr; }

    // Parser callbacks (forwarded from expat's handlers).
    void _startelement(const char* name, const char** attributes);
    void _endelement();
    void _data(const char* bytes, int len);

private:
    struct Frame {
        ZV_DAVXMLNode::Ref node;
        size_t firstChild;  // where its children start in pending_
        bool keepsBlank;
    };
    void flushText();
    void fail();
    const ZV__DAVXMLNames* namesFor(const char* rawName, std::unique_ptr<ZV__DAVXMLNames>& own);

    Listener* listener_;
    void* parser_ = nullptr;
    ZV_DAVXMLNode::Ref root_;
    std::vector<Frame> stack_;
    // The children of every open element, innermost last; each element takes its own at its
    // end, in one allocation of the right size. The buffers keep their capacity.
    std::vector<ZV_DAVXMLNode::Ref> pending_;
    std::string text_;
    bool hasText_ = false;
    bool textIsBlank_ = true;
    bool failed_ = false;
    bool malformed_ = false;
    bool endedEarly_ = false;
    bool finished_ = false;
    // The names this body used, to spare the shared table's lock.
    qk::StringMap<const ZV__DAVXMLNames*> names_;
};

class ZV_DAVXMLTree : public qk::Object {
public:
    // Deeper documents give no tree: every reader walks trees recursively, and no body the
    // library reads comes near this.
    static constexpr size_t kMaxDepth = ZV__DAVXMLTreeBuilder::kMaxDepth;

    // initWithXMLData: parses the body in one final call; root() is null when it did not parse.
    explicit ZV_DAVXMLTree(const qk::Data* data);
    static std::shared_ptr<ZV_DAVXMLTree> treeWithXMLData(const qk::Data* data);

    ZV_DAVXMLNode::Ref root() const { return root_; }
    std::string className() const override { return "ZV_DAVXMLTree"; }

private:
    ZV_DAVXMLNode::Ref root_;
};
