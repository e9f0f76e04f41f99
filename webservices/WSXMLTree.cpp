#include "webservices/WSXMLTree.h"

#include <expat.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <new>

namespace {

// Storage for the nodes of one parsed document. A document has hundreds of thousands of nodes
// whose blocks (control block and node in one) would otherwise each be one malloc and one free,
// a large share of a read's time; here they are carved from blocks of up to 64 KiB, and the
// blocks go at once when the last node made from them does. Nodes may outlive the parse and be freed on any thread,
// so the count of live nodes is atomic; while building, it carries a bias so that nodes freed
// during the parse (a hook replacing one, a failed document) cannot free the pool early.
class NodePool {
public:
    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    void* allocate(size_t bytes) {
        bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
        if (bytes > kLargestBlock) throw std::bad_alloc();
        if (left_ < bytes) {
            // Small documents keep small blocks; large ones soon get the largest.
            const size_t size = blocks_.size() >= 4 ? kLargestBlock : kLargestBlock >> (4 - blocks_.size());
            blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
            next_ = blocks_.back().get();
            left_ = size;
        }
        void* at = next_;
        next_ += bytes;
        left_ -= bytes;
        ++made_;
        return at;
    }

    // A node's storage is given back: the last one frees the pool.
    void release() {
        if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    // The builder is done: from now on the pool lives exactly as long as its nodes.
    void finishBuilding() {
        const int64_t bias = kBias - static_cast<int64_t>(made_);
        if (live_.fetch_sub(bias, std::memory_order_acq_rel) == bias) delete this;
    }

private:
    ~NodePool() = default;

    static constexpr size_t kLargestBlock = 64 * 1024;  // below malloc's mmap threshold
    static constexpr size_t kAlign = alignof(std::max_align_t);
    static constexpr int64_t kBias = int64_t(1) << 62;

    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* next_ = nullptr;
    size_t left_ = 0;
    size_t made_ = 0;  // builder's thread only
    std::atomic<int64_t> live_{kBias};
};

template <class T>
struct NodePoolAllocator {
    using value_type = T;
    NodePool* pool;

    explicit NodePoolAllocator(NodePool* p) : pool(p) {}
    template <class U>
    NodePoolAllocator(const NodePoolAllocator<U>& other) : pool(other.pool) {}

    T* allocate(size_t n) { return static_cast<T*>(pool->allocate(n * sizeof(T))); }
    void deallocate(T*, size_t) noexcept { pool->release(); }

    template <class U>
    bool operator==(const NodePoolAllocator<U>& other) const {
        return pool == other.pool;
    }
};

bool isXMLWhitespace(std::string_view text) {
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

// Builds the tree from expat's events. Character data is collected until the next event of
// another kind, so a run that expat hands over in pieces (long lines, buffer boundaries,
// expanded references) becomes one node.
class Builder {
public:
    explicit Builder(QD_XMLTreeBuildHooks* hooks) : hooks_(hooks) {}
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    ~Builder() {
        if (parser_) XML_ParserFree(parser_);
        stack_.clear();
        pending_.clear();
        document_.reset();
        if (pool_) pool_->finishBuilding();
    }

    QD_XMLParseResult parse(std::string_view bytes) {
        parser_ = XML_ParserCreate(nullptr);
        if (!parser_) return failure({"", -1, -1, -1, false});
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &Builder::onStart, &Builder::onEnd);
        XML_SetCharacterDataHandler(parser_, &Builder::onText);
        XML_SetCdataSectionHandler(parser_, &Builder::onStartCdata, &Builder::onEndCdata);
        XML_SetCommentHandler(parser_, &Builder::onComment);
        XML_SetProcessingInstructionHandler(parser_, &Builder::onProcessingInstruction);
        XML_SetStartDoctypeDeclHandler(parser_, &Builder::onDoctype);
        XML_SetEntityDeclHandler(parser_, &Builder::onEntityDecl);
        XML_SetSkippedEntityHandler(parser_, &Builder::onSkippedEntity);
        // No external entity handler: external subsets and entities are never fetched.
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);

        document_ = makeNode(QD_XMLNode{kKXXMLNodeTypeDocument, "", std::nullopt});
        open(document_);
        const char* at = bytes.data();
        size_t left = bytes.size();
        do {
            const int piece = left > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
            left -= static_cast<size_t>(piece);
            if (XML_Parse(parser_, at, piece, left == 0 ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
                const XML_Error code = XML_GetErrorCode(parser_);
                QD_XMLParseError error;
                error.description = refusal_ ? *refusal_ : XML_ErrorString(code) ? XML_ErrorString(code) : "";
                error.line = static_cast<long>(XML_GetCurrentLineNumber(parser_));
                error.position = static_cast<long>(XML_GetCurrentByteIndex(parser_));
                error.status = static_cast<int>(code);
                return failure(std::move(error));
            }
            at += piece;
        } while (left > 0);
        document_->appendChildren(pending_[0]);
        return {document_, std::nullopt};
    }

private:
    QD_XMLParseResult failure(QD_XMLParseError error) {
        stack_.clear();
        pending_.clear();
        document_.reset();
        return {nullptr, std::move(error)};
    }

    void refuse(std::string why) {
        if (!refusal_) refusal_ = std::move(why);
        XML_StopParser(parser_, XML_FALSE);
    }

    // A completed node joins the children of the open element; they are appended to it when it
    // ends, all at once, so that its list is made once at its final size.
    void add(std::shared_ptr<QD_XMLTree> node) {
        if (hooks_)
            if (auto replacement = hooks_->nodeCompleted(node)) node = std::move(replacement);
        pending_[stack_.size() - 1].push_back(std::move(node));
    }

    // Opens an element (or the document) for children; the lists of closed elements are kept
    // for reuse.
    void open(std::shared_ptr<QD_XMLTree> element) {
        stack_.push_back(std::move(element));
        if (pending_.size() < stack_.size()) pending_.resize(stack_.size());
    }

    void flushText() {
        if (!hasText_) return;
        hasText_ = false;
        const QD_XMLNodeType type = isXMLWhitespace(text_) ? kKXXMLNodeTypeWhitespace : kKXXMLNodeTypeText;
        add(makeNode(QD_XMLNode{type, std::move(text_), std::nullopt}));
        text_.clear();
    }

    std::shared_ptr<QD_XMLTree> makeNode(QD_XMLNode node) {
        if (!pool_) pool_ = new NodePool;
        return std::allocate_shared<QD_XMLTree>(NodePoolAllocator<QD_XMLTree>(pool_), std::move(node));
    }

    static Builder& self(void* user) { return *static_cast<Builder*>(user); }

    static void onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
        Builder& b = self(user);
        b.flushText();
        if (b.stack_.size() > QD_kXMLMaxDepth) {
            b.refuse("Elements nested deeper than " + std::to_string(QD_kXMLMaxDepth) + " levels");
            return;
        }
        QD_XMLElementInfo info;
        for (const XML_Char** a = attributes; a && a[0]; a += 2) info.attributes.emplace_back(a[0], a[1]);
        auto element = b.makeNode(QD_XMLNode{kKXXMLNodeTypeElement, name, std::move(info)});
        if (b.hooks_) b.hooks_->elementStarted(element->node(), b.stack_.size());
        b.open(std::move(element));
    }

    static void onEnd(void* user, const XML_Char*) {
        Builder& b = self(user);
        b.flushText();
        if (b.stack_.size() < 2) return;
        auto element = std::move(b.stack_.back());
        auto& children = b.pending_[b.stack_.size() - 1];
        b.stack_.pop_back();
        // The end event of an empty-element tag has no bytes of its own.
        if (XML_GetCurrentByteCount(b.parser_) == 0 && children.empty()) {
            if (auto& info = element->mutableNode().elementInfo) info->isEmpty = true;
        }
        element->appendChildren(children);
        b.add(std::move(element));
    }

    static void onText(void* user, const XML_Char* text, int length) {
        Builder& b = self(user);
        if (b.inCdata_) {
            b.cdata_.append(text, static_cast<size_t>(length));
            return;
        }
        b.text_.append(text, static_cast<size_t>(length));
        b.hasText_ = true;
    }

    static void onStartCdata(void* user) {
        Builder& b = self(user);
        b.flushText();
        b.inCdata_ = true;
        b.cdata_.clear();
    }

    static void onEndCdata(void* user) {
        Builder& b = self(user);
        b.inCdata_ = false;
        b.add(b.makeNode(QD_XMLNode{kKXXMLNodeTypeCDATASection, std::move(b.cdata_), std::nullopt}));
        b.cdata_.clear();
    }

    static void onComment(void* user, const XML_Char* text) {
        Builder& b = self(user);
        b.flushText();
        b.add(b.makeNode(QD_XMLNode{kKXXMLNodeTypeComment, text, std::nullopt}));
    }

    static void onProcessingInstruction(void* user, const XML_Char* target, const XML_Char*) {
        Builder& b = self(user);
        b.flushText();
        b.add(b.makeNode(QD_XMLNode{kKXXMLNodeTypeProcessingInstruction, target, std::nullopt}));
    }

    static void onDoctype(void* user, const XML_Char* name, const XML_Char*, const XML_Char*, int) {
        Builder& b = self(user);
        b.add(b.makeNode(QD_XMLNode{kKXXMLNodeTypeDocumentType, name ? name : "", std::nullopt}));
    }

    // Any entity declaration is refused: internal ones are how expansion bombs are built,
    // external ones would point the parser at files or URLs.
    static void onEntityDecl(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                             const XML_Char*, const XML_Char*) {
        self(user).refuse("Entity declarations are not accepted");
    }

    static void onSkippedEntity(void* user, const XML_Char* name, int isParameterEntity) {
        if (isParameterEntity) return;
        Builder& b = self(user);
        b.flushText();
        b.add(b.makeNode(QD_XMLNode{kKXXMLNodeTypeEntityReference, name, std::nullopt}));
    }

    QD_XMLTreeBuildHooks* hooks_;
    NodePool* pool_ = nullptr;  // released (not freed) when the builder goes
    XML_Parser parser_ = nullptr;
    std::shared_ptr<QD_XMLTree> document_;
    std::vector<std::shared_ptr<QD_XMLTree>> stack_;
    // The completed children of each open element, by depth.
    std::vector<std::vector<std::shared_ptr<QD_XMLTree>>> pending_;
    std::string text_;
    bool hasText_ = false;
    std::string cdata_;
    bool inCdata_ = false;
    std::optional<std::string> refusal_;
};

}  // namespace

const std::string* QD_XMLElementInfo::attribute(std::string_view name) const {
    for (const auto& [key, value] : attributes)
        if (key == name) return &value;
    return nullptr;
}

QD_XMLTreeRef QD_XMLTree::nextSibling() const {
    const auto parent = parent_.lock();
    return parent ? parent->childAt(indexInParent_ + 1) : nullptr;
}

void QD_XMLTree::appendChildren(std::vector<std::shared_ptr<QD_XMLTree>>& children) {
    children_.reserve(children_.size() + children.size());
    for (auto& child : children) appendChild(std::move(child));
    children.clear();
}

void QD_XMLTree::appendChild(std::shared_ptr<QD_XMLTree> child) {
    if (!child) return;
    if (child->placed_ || child.get() == this) child = child->copyTree();
    child->parent_ = weak_from_this();
    child->indexInParent_ = children_.size();
    child->placed_ = true;
    children_.push_back(std::move(child));
}

std::shared_ptr<QD_XMLTree> QD_XMLTree::copyTree() const {
    auto copy = std::make_shared<QD_XMLTree>(node_);
    for (const auto& child : children_) copy->appendChild(child->copyTree());
    return copy;
}

QD_XMLParseResult QD_parseXMLTree(std::string_view bytes, QD_XMLTreeBuildHooks* hooks) {
    Builder builder(hooks);
    return builder.parse(bytes);
}
