/*
 * Turns XML bytes into a node tree by driving expat, in one call or piece by piece. Start tags
 * push a frame on a stack, text gathers in a buffer until the next tag, and finished nodes wait in
 * one pending list until the end tag of their parent collects them. A listener can decide which
 * blank text is kept and take the root's children as they are completed. Failures are remembered,
 * and the tree is given up when the parse does not end well.
 */
#include "dav/DAVXMLTree.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <exception>

#include "dav/DAVXMLNSBag.h"

namespace {

constexpr char kSeparator = '\f';  // between namespace URI and local name

// The handlers never let an exception reach expat: a failure stops the parse and the tree
// is dropped.
void xmltree_startelement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    static_cast<ZV__DAVXMLTreeBuilder*>(userData)->_startelement(name, attributes);
}

void xmltree_endelement(void* userData, const XML_Char*) {
    static_cast<ZV__DAVXMLTreeBuilder*>(userData)->_endelement();
}

void xmltree_datahandler(void* userData, const XML_Char* bytes, int len) {
    static_cast<ZV__DAVXMLTreeBuilder*>(userData)->_data(bytes, len);
}

// Never destroyed, because text nodes keep a bare pointer to this entry.
const ZV__DAVXMLNames& textNames() {
    static const auto* names = new ZV__DAVXMLNames{ZV_DAVXMLTextNodeName, std::nullopt, std::nullopt};
    return *names;
}

bool isXMLBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The errors of a body that stops where a longer one could go on.
bool isEndedEarly(XML_Error error) {
    // For example, "<a><b>" followed by the end of input reports XML_ERROR_NO_ELEMENTS. A
    // mismatched end tag is not in this list and counts as malformed.
    return error == XML_ERROR_NO_ELEMENTS || error == XML_ERROR_UNCLOSED_TOKEN || error == XML_ERROR_PARTIAL_CHAR ||
           error == XML_ERROR_UNCLOSED_CDATA_SECTION;
}

}  // namespace

// --- ZV__DAVXMLTreeBuilder ---------------------------------------------------------------------------

ZV__DAVXMLTreeBuilder::ZV__DAVXMLTreeBuilder(Listener* listener) : listener_(listener) {
    // expat resolves prefixes itself and reports URI, separator and local name, so the prefixes a
    // server chose do not reach the nodes.
    XML_Parser parser = XML_ParserCreateNS(nullptr, kSeparator);
    if (!parser) {
        failed_ = true;
        return;
    }
    parser_ = parser;
    // The parser keeps this address for its callbacks, so the builder must stay where it is while
    // the parser lives.
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, xmltree_startelement, xmltree_endelement);
    XML_SetCharacterDataHandler(parser, xmltree_datahandler);
}

ZV__DAVXMLTreeBuilder::~ZV__DAVXMLTreeBuilder() {
    if (parser_) XML_ParserFree(static_cast<XML_Parser>(parser_));
}

bool ZV__DAVXMLTreeBuilder::feed(const char* bytes, size_t length, bool final) {
    // Once parsing has ended, further bytes are ignored and the call only repeats the outcome.
    if (failed_ || malformed_ || finished_) return !failed() && !endedEarly_ && finished_;
    auto parser = static_cast<XML_Parser>(parser_);
    // Pieces that fit expat's int; only the last one of the final feed is final.
    do {
        // INT_MAX + 10 bytes go in as INT_MAX, not final, then 10, final if the feed is. The loop
        // body runs even for length 0, so an empty final feed still tells expat that the document
        // ends.
        const int piece = length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
        length -= static_cast<size_t>(piece);
        const bool last = final && length == 0;
        if (XML_Parse(parser, bytes, piece, last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            // With failed_ set, a handler stopped the parse, so expat's error says nothing about
            // the body. Ending early counts only on the last piece of a final feed.
            if (!failed_) (last && isEndedEarly(XML_GetErrorCode(parser)) ? endedEarly_ : malformed_) = true;
            break;
        }
        bytes += piece;
    } while (length > 0);
    if (final || failed()) {
        finished_ = true;
        if (failed() || endedEarly_) root_.reset();
        // The buffers go with the body.
        stack_.clear();
        stack_.shrink_to_fit();
        pending_.clear();
        pending_.shrink_to_fit();
        text_.clear();
        text_.shrink_to_fit();
        names_.clear();
    }
    return !failed() && !endedEarly_;
}

// XML_FALSE makes the stop permanent. expat may still deliver a callback or two afterwards, which
// is why the handlers test failed_ first.
void ZV__DAVXMLTreeBuilder::fail() {
    failed_ = true;
    XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
}

// The builder's own map is asked first, so a name repeated in the document takes the process-wide
// lock once. When own is filled, the result points into it, and the caller must hand own to the
// node along with the pointer.
const ZV__DAVXMLNames* ZV__DAVXMLTreeBuilder::namesFor(const char* rawName, std::unique_ptr<ZV__DAVXMLNames>& own) {
    const std::string_view raw(rawName);
    auto known = names_.find(raw);
    if (known != names_.end()) return known->second;
    if (const ZV__DAVXMLNames* shared = ZV__DAVXMLNames::interned(raw, kSeparator)) {
        names_.emplace(std::string(raw), shared);
        return shared;
    }
    // The shared table is full: this node names itself.
    own = std::make_unique<ZV__DAVXMLNames>(ZV__DAVXMLNames::fromRawName(raw, kSeparator));
    return own.get();
}

// Called at each tag inside the root, so text lands between its neighbours in document order.
// Blank text is dropped only when the innermost open element does not keep it.
void ZV__DAVXMLTreeBuilder::flushText() {
    if (!hasText_) return;
    const bool keep = !textIsBlank_ || stack_.empty() || stack_.back().keepsBlank;
    if (keep && !stack_.empty()) {
        auto text = std::make_shared<ZV_DAVXMLNode>(ZV_DAVXMLNode::_ParserKey(), &textNames(), nullptr);
        text->_content.emplace(text_);  // a copy of the right size; the buffer keeps its capacity
        pending_.push_back(std::move(text));
    }
    text_.clear();
    hasText_ = false;
    textIsBlank_ = true;
}

void ZV__DAVXMLTreeBuilder::_startelement(const char* rawName, const char** attributes) {
    if (failed_) return;
    try {
        // stack_ holds the open elements, so this bounds the nesting, and one level too many fails
        // the whole parse.
        if (stack_.size() >= kMaxDepth) {
            fail();
            return;
        }
        std::unique_ptr<ZV__DAVXMLNames> own;
        const ZV__DAVXMLNames* names = namesFor(rawName, own);
        auto node = std::make_shared<ZV_DAVXMLNode>(ZV_DAVXMLNode::_ParserKey(), names, std::move(own));
        if (attributes && attributes[0]) {
            qk::Dictionary attributeDictionary;
            // expat passes names and values in turn, ended by a null pointer.
            for (const char** a = attributes; a[0] && a[1]; a += 2) attributeDictionary.set(a[0], a[1]);
            node->setAttributes(std::move(attributeDictionary));
        }
        const size_t depth = stack_.size();
        if (!root_) {
            root_ = node;
        } else {
            flushText();
        }
        const bool parentKeeps = stack_.empty() || stack_.back().keepsBlank;
        const bool keeps = listener_ ? listener_->keepsBlankText(*node, depth, parentKeeps) : true;
        // pending_.size() is read after flushText(), so text before this tag stays with the
        // parent. In "<a>hi<b>x</b></a>", b starts at index 1: its end tag takes x, then b joins
        // "hi" in the list, and a, starting at 0, takes both.
        stack_.push_back(Frame{std::move(node), pending_.size(), keeps});
    } catch (const std::exception&) {
        fail();
    }
}

void ZV__DAVXMLTreeBuilder::_endelement() {
    if (failed_) return;
    try {
        // Comes before the pop, because the closing element's own frame decides whether its last
        // blank text is kept.
        flushText();
        if (stack_.empty()) return;
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        // An element without children gets no list at all, so it is written back in the short "/>"
        // form.
        if (pending_.size() > frame.firstChild) {
            auto first = pending_.begin() + static_cast<std::ptrdiff_t>(frame.firstChild);
            frame.node->_children.emplace(std::make_move_iterator(first), std::make_move_iterator(pending_.end()));
            pending_.erase(first, pending_.end());
        }
        if (stack_.empty()) return;  // the root: it stays root_
        // One frame left after the pop means this node is a direct child of the root. If the
        // listener takes it, the root never lists it.
        if (stack_.size() == 1 && listener_ && listener_->takeRootChild(frame.node)) return;
        pending_.push_back(std::move(frame.node));
    } catch (const std::exception&) {
        fail();
    }
}

void ZV__DAVXMLTreeBuilder::_data(const char* bytes, int len) {
    if (failed_ || len <= 0) return;
    try {
        // expat may deliver one run of text in several calls. Once a non-blank character is seen,
        // the flag stays false until the flush and later pieces are not scanned.
        if (textIsBlank_) {
            for (int i = 0; i < len; ++i) {
                if (!isXMLBlank(bytes[i])) {
                    textIsBlank_ = false;
                    break;
                }
            }
        }
        text_.append(bytes, static_cast<size_t>(len));
        hasText_ = true;
    } catch (const std::exception&) {
        fail();
    }
}

// --- ZV_DAVXMLTree -------------------------------------------------------------------------------------

ZV_DAVXMLTree::ZV_DAVXMLTree(const qk::Data* data) {
    // Without data, or when feed() reports failure, root_ stays null; a partial tree is not
    // exposed.
    if (!data) return;
    ZV__DAVXMLTreeBuilder builder;
    if (builder.feed(reinterpret_cast<const char*>(data->bytes()), static_cast<size_t>(data->length()), true))
        root_ = builder.root();
}

std::shared_ptr<ZV_DAVXMLTree> ZV_DAVXMLTree::treeWithXMLData(const qk::Data* data) {
    return std::make_shared<ZV_DAVXMLTree>(data);
}
