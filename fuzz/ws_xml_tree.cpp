// Web-services documents parsed into the XML tree: every node walked with the helpers the
// codecs use (search, text runs, namespaces, dispatch, base64, dates and integers of the text).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/WSFuzzSupport.h"
#include "webservices/WSCodecs.h"
#include "webservices/WSDebug.h"
#include "webservices/WSTypes.h"
#include "webservices/WSXMLHelpers.h"

namespace {

// Visits elements by recursion: those the row matches go down through visit, the others through
// the unmatched list, so each element is entered by one of the two. The document is depth 0 and
// its child elements depth 1, and the bound turns a parser that lets nesting run too deep into a
// failure.
void walk(const QD_XMLTreeRef& tree, const QD_AutoDict& scope, size_t depth) {
    QK_FUZZ_EXPECT(depth <= QD_kXMLMaxDepth + 1);
    // Captures by reference, depth included, which holds because the handler is used only while
    // this call of walk is running. The empty result reports no error, which the expectation on
    // the interrogation relies on.
    const QD_XMLElementHandler visit = [&](const QD_XMLTreeRef& element, const QD_AutoDict& inner) {
        (void)QD_xmlNamespaceQualify(inner, element->node().string);
        walk(element, inner, depth + 1);
        return std::optional<std::string>();
    };
    const std::vector<QD_XMLElementInterrogator> rows = {{std::nullopt, "value", visit}};
    std::vector<QD_XMLTreeRef> unmatched;
    QK_FUZZ_EXPECT(!QD_xmlInterrogateElements(tree, scope, rows, &unmatched));
    for (const auto& element : unmatched) {
        QK_FUZZ_EXPECT(QD_treeIsElement(element));
        // A fresh copy for each element: its own namespace declarations are added there, so they
        // reach its descendants but not the siblings that follow, which start from scope again.
        QD_AutoDict inner(scope);
        QD_xmlQD_GetElementNamespaces(element, inner);
        walk(element, inner, depth + 1);
    }
    for (const auto& child : tree->children()) {
        // Children that give no text are skipped. The decoders below get whatever text there is,
        // valid or not, and their results are dropped.
        if (auto run = QD_copyXMLStringFromTree(child)) {
            // A text node never neighbours another text node: runs arrive whole.
            if (child->node().type == kKXXMLNodeTypeText || child->node().type == kKXXMLNodeTypeWhitespace) {
                // Null for the last child, which passes. Text and whitespace nodes count as one
                // kind here, so text followed by whitespace fails as well.
                const auto next = child->nextSibling();
                QK_FUZZ_EXPECT(!next || (next->node().type != kKXXMLNodeTypeText &&
                                         next->node().type != kKXXMLNodeTypeWhitespace));
            }
            (void)QD_decodeBinaryData(*run);
            (void)QD_isoDecodeDate(std::string_view(*run));
            (void)QD_makeIntValueFromString(*run);
            (void)QD_makeDecimalIntValueFromString(*run);
            (void)QD_WSQualifiedtoWSType(std::nullopt, *run);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool silenced = qk_fuzz::silenceWebServices();
    (void)silenced;

    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    // The same bytes are parsed under both settings. Tree and error are declared inside the loop,
    // so the first pass leaves nothing behind for the second to be judged by.
    for (const bool addDeclaration : {true, false}) {
        std::optional<std::string> error;
        const QD_XMLTreeRef tree = QD_parseXML(data, addDeclaration, QD_TextEncoding::UTF8, &error);
        // Exactly one of tree and error must be set: a failure without a message is refused, and
        // so is a tree that comes with one.
        QK_FUZZ_EXPECT(!tree != !error);
        if (!tree) continue;
        QK_FUZZ_EXPECT(tree->node().type == kKXXMLNodeTypeDocument);
        walk(tree, QD_AutoDict(), 0);
        (void)QD_findNamedElement(tree, "methodResponse");
        // Entity text of the tree writes and reads back.
        for (const auto& child : tree->children())
            if (auto run = QD_copyXMLStringFromTree(child)) {
                // Only runs directly under the document are encoded here. A bare < would open a
                // tag once the text stands in a document, so none may remain.
                const std::string encoded = QD_entityEncodeString(*run);
                QK_FUZZ_EXPECT(encoded.find('<') == std::string::npos);
            }
    }
    return 0;
}
