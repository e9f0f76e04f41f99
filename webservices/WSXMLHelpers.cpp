/*
 * Turns the bytes of an XML document into a node tree and answers questions about that tree.
 * Parsing first settles the byte layout and the declaration, then hands one contiguous text to the
 * tree parser and turns a failure into a log line and an error string. The other functions work on
 * the finished tree and keep no state between calls. Namespace handling runs in steps: an
 * element's declarations are added to a scope, its name is resolved in that scope, and the
 * resolved name picks the handler, which receives the same scope for the levels below.
 */
#include "webservices/WSXMLHelpers.h"

#include <array>
#include <cctype>
#include <limits>

#include "platform/ASCII.h"
#include "platform/Format.h"
#include "webservices/WSDebug.h"

namespace {

// A value outside the 32-bit range becomes 0, not the nearest limit. It serves the line and
// position in the parse error message.
int32_t clampToInt32(long n) {
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<int32_t>(n);
}

// How the bytes are laid out: plain bytes (UTF-8, Latin-1, ASCII) or UTF-16 in one order.
struct Layout {
    bool utf16 = false;
    bool bigEndian = false;
    size_t bomLength = 0;  // a UTF-16 mark, or a UTF-8 one (which only plain bytes carry)
};

// A byte-order mark decides first. Without one, a "<" paired with a zero byte shows UTF-16 and its
// order. Data shorter than a prefix simply fails to match it, so empty input counts as plain
// bytes.
Layout layoutOf(std::string_view data) {
    auto startsWith = [&](std::string_view prefix) { return data.substr(0, prefix.size()) == prefix; };
    if (startsWith("\xFE\xFF")) return {true, true, 2};
    if (startsWith("\xFF\xFE")) return {true, false, 2};
    // The explicit length is needed because a plain literal would end at its zero byte.
    if (startsWith(std::string_view("\0<", 2))) return {true, true, 0};
    if (startsWith(std::string_view("<\0", 2))) return {true, false, 0};
    if (startsWith("\xEF\xBB\xBF")) return {false, false, 3};
    return {};
}

// The position (in bytes, after any UTF-16 mark) of the first "<?xml", "xml" in any case.
std::optional<size_t> findDeclaration(std::string_view data, const Layout& layout) {
    static constexpr char kUpper[] = "<?XML";
    const size_t unit = layout.utf16 ? 2 : 1;
    // A UTF-8 mark is not skipped here. A declaration right behind one is found at 3, so the
    // caller drops the mark with the other leading bytes. Behind a UTF-16 mark the result is 0.
    const size_t start = layout.utf16 ? layout.bomLength : 0;
    if (data.size() < start + 5 * unit) return std::nullopt;
    // Stepping by whole units keeps UTF-16 aligned, so the low byte of one character is never
    // paired with the high byte of the next.
    for (size_t at = start; at + 5 * unit <= data.size(); at += unit) {
        bool match = true;
        for (size_t k = 0; k < 5 && match; ++k) {
            const size_t p = at + k * unit;
            unsigned char c;
            if (layout.utf16) {
                const auto hi = static_cast<unsigned char>(data[layout.bigEndian ? p : p + 1]);
                // A non-zero high byte means a character beyond the first 256, which cannot be
                // part of the declaration.
                if (hi != 0) {
                    match = false;
                    break;
                }
                c = static_cast<unsigned char>(data[layout.bigEndian ? p + 1 : p]);
            } else {
                c = static_cast<unsigned char>(data[p]);
            }
            match = static_cast<unsigned char>(std::toupper(c)) == static_cast<unsigned char>(kUpper[k]);
        }
        if (match) return at - start;
    }
    return std::nullopt;
}

// Correct for ASCII only, since each character becomes one unit with a zero high byte: "<" gives
// 00 3C in big-endian order and 3C 00 otherwise.
std::string utf16Bytes(std::string_view ascii, bool bigEndian) {
    std::string out;
    for (const char c : ascii) {
        if (bigEndian) out.push_back('\0');
        out.push_back(c);
        if (!bigEndian) out.push_back('\0');
    }
    return out;
}

// Used for decoding only. QD_entityEncodeString spells out its own replacements, so a change here
// needs the matching change there.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kEntities{{
    {"apos", "'"}, {"quot", "\""}, {"lt", "<"}, {"gt", ">"}, {"amp", "&"},
}};

// The node kinds that together form one piece of text. The tree builder starts a new node at each
// CDATA section and skipped entity, and gives whitespace-only text its own kind.
bool isTextRunNode(QD_XMLNodeType type) {
    return type == kKXXMLNodeTypeText || type == kKXXMLNodeTypeCDATASection || type == kKXXMLNodeTypeWhitespace ||
           type == kKXXMLNodeTypeEntityReference;
}

}  // namespace

QD_XMLTreeRef QD_parseXML(std::string_view data, bool addDeclaration, QD_TextEncoding encoding,
                          std::optional<std::string>* error, QD_XMLTreeBuildHooks* hooks) {
    if (error) error->reset();
    const Layout layout = layoutOf(data);
    // The input views either the caller's bytes or this string, so the string must outlive the
    // parse and stay unchanged once the input points to it.
    std::string composed;
    std::string_view input = data;
    if (const auto found = findDeclaration(data, layout)) {
        // At 0 the caller's bytes are parsed as they are, without a copy.
        if (*found > 0) {
            // The bytes before the declaration go; a UTF-16 mark stays in front.
            const size_t start = layout.utf16 ? layout.bomLength : 0;
            composed = std::string(data.substr(0, start));
            composed += data.substr(start + *found);
            input = composed;
        }
    } else {
        std::optional<std::string> declaration;
        if (addDeclaration) {
            // The encoding argument is not consulted for UTF-16: the added declaration must have
            // the byte order of the data that follows it.
            if (layout.utf16) {
                composed = layout.bigEndian ? "\xFE\xFF" : "\xFF\xFE";
                composed += utf16Bytes("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n", layout.bigEndian);
                declaration = composed;
            } else {
                const std::string name(QD_ianaCharSetName(encoding).value_or("UTF-8"));
                // Falls back together with the name above, so the declaration is encoded in the
                // character set it names.
                const QD_TextEncoding used = QD_ianaCharSetName(encoding) ? encoding : QD_TextEncoding::UTF8;
                declaration =
                    QD_encodeText(qk::format("<?xml version=\"1.0\" encoding=\"%@\"?>\r\n", name), used);
                if (declaration) composed = *declaration;
            }
        }
        // Reached when no declaration was wanted, and also when its text could not be encoded.
        if (!declaration) {
            if (error) *error = "No valid XML data in response";
            return nullptr;
        }
        // The data's own mark is left out. For UTF-16 the composed text already begins with one,
        // and a UTF-8 mark would end up in the middle of the document, behind the declaration.
        composed += data.substr(layout.bomLength);
        input = composed;
    }

    QD_XMLParseResult result = QD_parseXMLTree(input, hooks);
    if (result.tree) return result.tree;
    const QD_XMLParseError failure = result.error.value_or(QD_XMLParseError{"", -1, -1, -1, false});
    // The tree parser reports a failure without details when the expat parser itself could not be
    // created.
    if (!failure.hasDetails) {
        QD_wsPrintf("XML Parse error occurred: %@\n", "(null)");
        if (error) *error = "Can't even create parser for errors";
        return nullptr;
    }
    const qk::Dictionary details{
        {"ErrorDescription", qk::Value(failure.description)},
        {"ErrorLineNumber", qk::Value(static_cast<int64_t>(failure.line))},
        {"ErrorLocation", qk::Value(static_cast<int64_t>(failure.position))},
        {"ErrorStatusCode", qk::Value(failure.status)},
    };
    QD_wsPrintf("XML Parse error occurred: %@\n", details);
    // The log entry above keeps line and position in 64 bits, while this message shows 0 for one
    // that does not fit in 32 bits.
    if (error)
        *error = qk::format("%@ (line %d, pos %d, status %d)",
                            failure.description.empty() ? std::string("Unknown parse error") : failure.description,
                            clampToInt32(failure.line), clampToInt32(failure.position), failure.status);
    return nullptr;
}

// Each child is tested before its own descendants, so an outer match wins over one nested inside
// it, and a deep match in an earlier child wins over a later sibling.
QD_XMLTreeRef QD_findNamedElement(const QD_XMLTreeRef& tree, std::string_view name) {
    if (!tree) return nullptr;
    for (const QD_XMLTreeRef& child : tree->children()) {
        const QD_XMLNode& node = child->node();
        if (node.type != kKXXMLNodeTypeElement) {
            _QD_wsLogfVerbose("QD_findNamedElement: Ignoring type %d\n", static_cast<int>(node.type));
            continue;
        }
        if (qk::equalsIgnoringCase(node.string, name)) return child;
        // Only the first colon separates the prefix: "soap:Body" is found by "Body" as well as by
        // its full name.
        if (const size_t colon = node.string.find(':'); colon != std::string::npos)
            if (qk::equalsIgnoringCase(std::string_view(node.string).substr(colon + 1), name)) return child;
        if (QD_XMLTreeRef found = QD_findNamedElement(child, name)) return found;
    }
    return nullptr;
}

// Text "a", CDATA "<b>" and text "c" give "a<b>c", while a comment between them ends the run.
// Siblings are reached through a weak reference to the parent, so the parent must still be alive;
// otherwise the run stops after the first node.
std::optional<std::string> QD_copyXMLStringFromTree(const QD_XMLTreeRef& start) {
    if (!start || !isTextRunNode(start->node().type)) return std::nullopt;
    std::string run;
    for (QD_XMLTreeRef node = start; node; node = node->nextSibling()) {
        const QD_XMLNode& n = node->node();
        if (!isTextRunNode(n.type)) {
            _QD_wsLogfVerbose("strange node in the middle of a string: %d\n", static_cast<int>(n.type));
            break;
        }
        // These nodes hold the bare entity name, without "&" and ";", so an unknown "foo" comes
        // out as "&foo;".
        if (n.type == kKXXMLNodeTypeEntityReference)
            run += QD_decodeEntityReference(n.string);
        else
            run += n.string;
    }
    return run;
}

// Names are compared with case, so "LT" is not taken for "lt".
std::string QD_decodeEntityReference(std::optional<std::string_view> name) {
    if (!name) return "<<Unknown Escape>>";
    for (const auto& [entity, character] : kEntities)
        if (entity == *name) return std::string(character);
    return "&" + std::string(*name) + ";";
}

std::string QD_decodeUnparsedEntityReference(std::optional<std::string_view> text) {
    if (!text) return "<<Unknown Escape>>";
    // The size test comes first because it guards the access to the first and last characters when
    // the text is empty.
    for (const auto& [entity, character] : kEntities)
        if (text->size() == entity.size() + 2 && text->front() == '&' && text->back() == ';' &&
            text->substr(1, entity.size()) == entity)
            return std::string(character);
    return "&" + std::string(*text) + ";";
}

std::string QD_entityEncodeString(std::string_view text) {
    std::string out(text);
    // This must run before the others. Otherwise the "&" they insert would be encoded again, and
    // "<" would end as "&amp;lt;".
    QD_findReplaceAll(out, "&", "&amp;");
    QD_findReplaceAll(out, "'", "&apos;");
    QD_findReplaceAll(out, "\"", "&quot;");
    QD_findReplaceAll(out, "<", "&lt;");
    QD_findReplaceAll(out, ">", "&gt;");
    return out;
}

void QD_findReplaceAll(std::string& text, std::string_view find, std::string_view replace) {
    // An empty search text would match at the same position forever.
    if (find.empty()) return;
    std::string out;
    size_t from = 0;
    // The search runs over the unchanged original while the result grows separately, which is why
    // replacing "&" by "&amp;" terminates.
    for (size_t at; (at = text.find(find, from)) != std::string::npos; from = at + find.size()) {
        out.append(text, from, at - from);
        out += replace;
    }
    // Each match moves the position by at least one character, so 0 means there was none and the
    // text stays untouched.
    if (from == 0) return;
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

// Changes the scope it is given, so callers pass one made for this element. Anything but an
// element leaves the scope as it was.
void QD_xmlQD_GetElementNamespaces(const QD_XMLTreeRef& element, QD_AutoDict& scope) {
    const QD_XMLElementInfo* info = QD_treeGetElementInfo(element);
    if (!info) return;
    for (const auto& [name, value] : info->attributes) {
        if (name.size() == 5 && qk::equalsIgnoringCase(name, "xmlns"))
            scope.addValue(QD_kDefaultNamespaceKey, qk::Value(value));
        else if (name.size() > 6 && qk::equalsIgnoringCase(std::string_view(name).substr(0, 6), "xmlns:"))
            scope.addValue(name.substr(6), qk::Value(value));
    }
}

// An undeclared prefix does not fall back to the default namespace: the namespace is none and the
// local name still loses its prefix. A name starting with ":" counts as unprefixed and keeps the
// colon.
QD_QualifiedName QD_xmlNamespaceQualify(const QD_AutoDict& scope, std::string_view qualifiedName) {
    auto lookUp = [&](std::string_view key) -> std::optional<std::string> {
        const qk::Value* value = scope.getValue(key);
        if (const std::string* s = value ? value->stringIf() : nullptr) return *s;
        return std::nullopt;
    };
    const size_t colon = qualifiedName.find(':');
    if (colon != std::string_view::npos && colon > 0)
        return {lookUp(qualifiedName.substr(0, colon)), std::string(qualifiedName.substr(colon + 1))};
    return {lookUp(QD_kDefaultNamespaceKey), std::string(qualifiedName)};
}

// The namespace is always present here, if only as an empty string, unlike in
// QD_xmlNamespaceQualify. "urn:a|b" gives "urn:a" and "b"; "|b" gives "" and "|b".
QD_QualifiedName QD_xmlBurstFullyQualifiedName(std::string_view fullyQualifiedName) {
    const size_t bar = fullyQualifiedName.find('|');
    if (bar != std::string_view::npos && bar > 0)
        return {std::string(fullyQualifiedName.substr(0, bar)), std::string(fullyQualifiedName.substr(bar + 1))};
    return {std::string(), std::string(fullyQualifiedName)};
}

// A name whose namespace is unknown keeps its original form, prefix included. Apply this once per
// name: in a result such as "urn:a|b" a second pass would look up "urn" as a prefix.
void QD_fullyQualify(std::optional<std::string>& name, const QD_AutoDict& scope) {
    if (!name) return;
    QD_QualifiedName qualified = QD_xmlNamespaceQualify(scope, *name);
    if (qualified.namespaceName) name = *qualified.namespaceName + "|" + qualified.localName;
}

std::optional<std::string> QD_xmlInterrogateElements(const QD_XMLTreeRef& tree, const QD_AutoDict& scope,
                                                     std::span<const QD_XMLElementInterrogator> rows,
                                                     std::vector<QD_XMLTreeRef>* unmatched) {
    if (!tree) return std::nullopt;
    for (const QD_XMLTreeRef& child : tree->children()) {
        if (!QD_treeIsElement(child)) continue;
        // A new scope per child keeps its declarations from reaching its siblings. They are added
        // before the name is resolved, because an element may declare the very prefix it uses. The
        // scope ends with this iteration, so a handler must not keep a reference to it.
        QD_AutoDict elementScope(scope);
        QD_xmlQD_GetElementNamespaces(child, elementScope);
        const QD_QualifiedName name = QD_xmlNamespaceQualify(elementScope, child->node().string);
        const QD_XMLElementInterrogator* match = nullptr;
        // The first matching row wins, so a row without a namespace must come after the specific
        // rows for the same element name. A row with a namespace does not match an element whose
        // namespace is undeclared.
        for (const QD_XMLElementInterrogator& row : rows) {
            const bool namespaceMatches =
                !row.namespaceName || (name.namespaceName && qk::equalsIgnoringCase(*name.namespaceName, *row.namespaceName));
            if (namespaceMatches && qk::equalsIgnoringCase(row.elementName, name.localName)) {
                match = &row;
                break;
            }
        }
        if (!match) {
            if (unmatched) unmatched->push_back(child);
            continue;
        }
        // A row without a handler accepts the element silently: it is neither processed nor listed
        // as unmatched.
        if (match->handler)
            if (auto failure = match->handler(child, elementScope)) return failure;
    }
    return std::nullopt;
}
