// Parses a whole XML response body into a ZV_DAVXMLNode tree named by expanded names.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/Data.h"
#include "platform/Object.h"
#include "dav/DAVXMLNode.h"

class ZV_DAVXMLTree : public qk::Object {
public:
    // Deeper documents give no tree: every reader walks trees recursively, and no body the
    // library reads comes near this.
    static constexpr size_t kMaxDepth = 256;

    // initWithXMLData: parses the body in one final call; root() is null when it did not parse.
    explicit ZV_DAVXMLTree(const qk::Data* data);
    static std::shared_ptr<ZV_DAVXMLTree> treeWithXMLData(const qk::Data* data);

    ZV_DAVXMLNode::Ref root() const { return root_; }
    std::string className() const override { return "ZV_DAVXMLTree"; }

    // Parser callbacks (forwarded from expat's handlers).
    void _startelement(const char* name, const char** attributes);
    void _endelement(const char* name);
    void _data(const char* bytes, int len);

private:
    void flushText();

    ZV_DAVXMLNode::Ref root_;
    std::vector<ZV_DAVXMLNode::Ref> stack_;
    std::string contentData_;
    bool hasContent_ = false;
    bool failed_ = false;
    void* parser_ = nullptr;
};
