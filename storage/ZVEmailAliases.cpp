#include "storage/ZVEmailAliases.h"

#include <string>
#include <string_view>

#include "dav/DAVXMLNode.h"
#include "dav/DAVXMLTree.h"
#include "QuindleKit/ZVStorageKeys.h"
#include "runtime/URLHelpers.h"

const char* const ZV_kZVEmailAliasesPath = "/Library/Mail Settings/Alias.xml";
const char* const ZV_kZVServiceMailDomain = "zolvane.com";

namespace {

bool isElementNamed(const ZV_DAVXMLNode& node, std::string_view local) {
    return !local.empty() && node.elementLocalName() == local;
}

const ZV_DAVXMLNode* firstChildNamed(const ZV_DAVXMLNode& element, std::string_view local) {
    for (const auto& child : element.childrenEnumerator())
        if (child && isElementNamed(*child, local)) return child.get();
    return nullptr;
}

// The trimmed text of the first child of that name; nullopt when there is no such child.
std::optional<std::string> childText(const ZV_DAVXMLNode& element, std::string_view local) {
    const ZV_DAVXMLNode* child = firstChildNamed(element, local);
    if (!child) return std::nullopt;
    const std::string text = child->textContent();
    return std::string(ZV_trimmedText(text));
}

// Whether a date text reads as a non-zero integer: an optional sign, then digits, any of them
// not 0. A text without leading digits reads as 0.
bool isNonZeroInteger(const std::optional<std::string>& text) {
    if (!text || text->empty()) return false;
    size_t at = 0;
    if ((*text)[0] == '+' || (*text)[0] == '-') at = 1;
    for (; at < text->size() && (*text)[at] >= '0' && (*text)[at] <= '9'; ++at)
        if ((*text)[at] != '0') return true;
    return false;
}

}  // namespace

qk::Value ZV_emailAliasRecordFromElement(const ZV_DAVXMLNode& element) {
    if (isNonZeroInteger(childText(element, "deletionDateLong"))) return qk::Value();
    const bool deactivated = isNonZeroInteger(childText(element, "deactivationDateLong"));

    std::string address;
    if (firstChildNamed(element, "email")) {
        // An "email" child decides alone: when it is empty, there is no address.
        address = childText(element, "email").value_or("");
    } else if (auto alias = childText(element, "alias"); alias && !alias->empty()) {
        address = *alias + "@" + ZV_kZVServiceMailDomain;
    }
    if (address.empty()) return qk::Value();

    qk::Dictionary record;
    record.set(ZV_kZVEmailAddress, std::move(address));
    record.set(ZV_kZVIsActive, !deactivated);
    if (auto name = childText(element, "name")) record.set(ZV_kZVFullName, std::move(*name));
    if (auto color = childText(element, "color")) record.set(ZV_kZVColor, std::move(*color));
    return qk::Value(std::move(record));
}

ZV_EmailAliasDocument ZV_readEmailAliasDocument(const qk::Data* data) {
    ZV_EmailAliasDocument document;
    if (!data || data->length() == 0) return document;
    const ZV_DAVXMLTree tree(data);
    const auto root = tree.root();
    if (!root) return document;
    for (const auto& child : root->childrenEnumerator()) {
        if (!child || !isElementNamed(*child, "DisposableEmail")) continue;
        ++document.aliasElements;
        qk::Value record = ZV_emailAliasRecordFromElement(*child);
        if (!record.isNull()) document.records.emplace_back(std::move(record));
    }
    document.kind = document.aliasElements ? ZV_EmailAliasDocument::Kind::Aliases
                                           : ZV_EmailAliasDocument::Kind::NotAliasDocument;
    return document;
}
