#include "dav/DAVXMLTree.h"

#include <expat.h>

#include <climits>
#include <exception>

#include "dav/DAVXMLNSBag.h"

namespace {

constexpr char kSeparator = '\f';  // between namespace URI and local name

// The handlers never let an exception reach expat: a failure stops the parse and the tree
// is dropped.
void xmltree_startelement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    static_cast<ZV_DAVXMLTree*>(userData)->_startelement(name, attributes);
}

void xmltree_endelement(void* userData, const XML_Char* name) {
    static_cast<ZV_DAVXMLTree*>(userData)->_endelement(name);
}

void xmltree_datahandler(void* userData, const XML_Char* bytes, int len) {
    static_cast<ZV_DAVXMLTree*>(userData)->_data(bytes, len);
}

}  // namespace

ZV_DAVXMLTree::ZV_DAVXMLTree(const qk::Data* data) {
    if (!data) return;
    XML_Parser parser = XML_ParserCreateNS(nullptr, kSeparator);
    if (!parser) return;
    parser_ = parser;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, xmltree_startelement, xmltree_endelement);
    XML_SetCharacterDataHandler(parser, xmltree_datahandler);

    const char* bytes = reinterpret_cast<const char*>(data->bytes());
    uint64_t left = data->length();
    bool ok = true;
    // One final call for any body whose length fits expat's int; larger ones go in pieces.
    do {
        int piece = left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
        left -= static_cast<uint64_t>(piece);
        if (XML_Parse(parser, bytes, piece, left == 0 ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        bytes += piece;
    } while (left > 0);

    if (!ok || failed_) root_.reset();
    XML_ParserFree(parser);
    parser_ = nullptr;
    stack_.clear();
    contentData_.clear();
    contentData_.shrink_to_fit();
    hasContent_ = false;
}

std::shared_ptr<ZV_DAVXMLTree> ZV_DAVXMLTree::treeWithXMLData(const qk::Data* data) {
    return std::make_shared<ZV_DAVXMLTree>(data);
}

void ZV_DAVXMLTree::flushText() {
    if (!hasContent_) return;
    auto text = ZV_DAVXMLNode::nodeWithName(ZV_DAVXMLTextNodeName);
    text->setContent(std::move(contentData_));
    contentData_.clear();
    hasContent_ = false;
    if (!stack_.empty()) stack_.back()->addChild(std::move(text));
}

void ZV_DAVXMLTree::_startelement(const char* rawName, const char** attributes) {
    if (failed_) return;
    try {
        if (stack_.size() >= kMaxDepth) {
            failed_ = true;
            XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
            return;
        }
        std::string name(rawName);
        std::optional<std::string> ns, local;
        size_t cut = name.find(kSeparator);
        if (cut != std::string::npos) {
            ns = name.substr(0, cut);
            local = name.substr(cut + 1);
            name = *ns + *local;
        }
        qk::Dictionary attributeDictionary;
        for (const char** a = attributes; a && a[0] && a[1]; a += 2) attributeDictionary.set(a[0], a[1]);
        auto node = ZV_DAVXMLNode::nodeWithName(std::move(name), std::move(attributeDictionary));
        if (ns) node->setNamespace(std::move(*ns));
        if (local) node->setLocalName(std::move(*local));
        if (!root_) {
            root_ = node;
        } else {
            flushText();
            if (!stack_.empty()) stack_.back()->addChild(node);
        }
        stack_.push_back(std::move(node));
    } catch (const std::exception&) {
        failed_ = true;
        XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
    }
}

void ZV_DAVXMLTree::_endelement(const char*) {
    if (failed_) return;
    try {
        flushText();
        if (!stack_.empty()) stack_.pop_back();
    } catch (const std::exception&) {
        failed_ = true;
        XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
    }
}

void ZV_DAVXMLTree::_data(const char* bytes, int len) {
    if (failed_ || len <= 0) return;
    try {
        contentData_.append(bytes, static_cast<size_t>(len));
        hasContent_ = true;
    } catch (const std::exception&) {
        failed_ = true;
        XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
    }
}
