/*
 * Sends the diagnostics of the web-services layer through one locked exit, which is either the
 * installed writer or stderr. Text given to QD_wsPrint and QD_wsLog is first reduced to one byte
 * per character, while the dictionary dump goes out unconverted. Both switches start at 0 and take
 * their values from the environment in QD_wsInitStatics, so the conditional log templates stay
 * quiet before that call. The tree dump walks the nodes recursively and prints through the same
 * path.
 */
#include "webservices/WSDebug.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/PropertyList.h"
#include "webservices/QDXMLBuffer.h"

std::atomic<int32_t> QD_gWSDebug{0};
std::atomic<int32_t> QD_gWSDebugVerbose{0};

namespace {

struct ErrorOutput {
    std::mutex mutex;
    QD_WSStandardErrorWriter writer;
};

ErrorOutput& errorOutput() {
    static auto* output = new ErrorOutput;  // never destroyed: workers may write during exit
    return *output;
}

}  // namespace

void QD_wsInitStatics() {
    static std::once_flag once;
    std::call_once(once, [] {
        QD_gWSDebug.store(std::getenv("WSDebug") ? 1 : 0);
        QD_gWSDebugVerbose.store(std::getenv("WSDebugVerbose") ? 1 : 0);
    });
}

QD_WSStandardErrorWriter QD_wsSetStandardErrorWriter(QD_WSStandardErrorWriter writer) {
    ErrorOutput& output = errorOutput();
    std::lock_guard<std::mutex> lock(output.mutex);
    // The swap happens under the lock, so no message is still inside the old writer when it is
    // handed back, and the caller may then drop whatever that writer captured.
    std::swap(output.writer, writer);
    return writer;
}

void QD_wsWriteStandardError(std::string_view bytes) {
    ErrorOutput& output = errorOutput();
    std::lock_guard<std::mutex> lock(output.mutex);
    // The mutex is not recursive and stays held during the call: a writer that logged through this
    // layer would lock it twice on one thread.
    if (output.writer) {
        output.writer(bytes);
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

std::string QD_wsToWestern8Bit(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        const size_t extra = b0 >= 0xF0 && b0 < 0xF8 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC2 ? 1 : 0;
        bool valid = extra > 0;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three continuation bytes. For C3 A9 that gives 3, then (3 << 6) | 0x29 = 0xE9, written
        // as one byte.
        uint32_t cp = b0 & (0x3F >> extra);
        for (size_t k = 1; valid && k <= extra; ++k) {
            if (i + k >= utf8.size() || (static_cast<unsigned char>(utf8[i + k]) & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        if (!valid) {
            out.push_back('.');
            // Only the offending byte is skipped, so readable text right after a broken sequence
            // survives.
            ++i;
            continue;
        }
        // A well-formed character above 0xFF costs one "." for its whole sequence: E2 82 AC is
        // 0x20AC and gives a single dot.
        out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '.');
        i += extra + 1;
    }
    return out;
}

void QD_wsPrint(std::string_view text) { QD_wsWriteStandardError(QD_wsToWestern8Bit(text)); }

void QD_wsLog(std::string_view text) {
    const std::string converted = QD_wsToWestern8Bit(text);
    QD_wsWriteStandardError(qk::format("WS (%d): %.*s\n", static_cast<int>(getpid()),
                                       static_cast<int>(converted.size()), converted));
}

void QD_wsDumpDict(const char* label, const qk::Dictionary& dictionary) {
    // A dictionary that cannot be written as a property list still prints its label and rules,
    // with nothing between them.
    const std::string plist = qk::propertyListXMLString(qk::Value(dictionary)).value_or("");
    QD_wsWriteStandardError(qk::format("%s ---\n--------------\n%.*s\n--------------\n", label ? label : "",
                                       static_cast<int>(plist.size()), plist));
}

const char* QD_xmlNodeTypeName(int type) {
    static constexpr const char* kNames[] = {
        "kKXXMLNodeTypeDocument",          "kKXXMLNodeTypeElement",
        "kKXXMLNodeTypeAttribute",         "kKXXMLNodeTypeProcessingInstruction",
        "kKXXMLNodeTypeComment",           "kKXXMLNodeTypeText",
        "kKXXMLNodeTypeCDATASection",      "kKXXMLNodeTypeDocumentFragment",
        "kKXXMLNodeTypeEntity",            "kKXXMLNodeTypeEntityReference",
        "kKXXMLNodeTypeDocumentType",      "kKXXMLNodeTypeWhitespace",
        "kKXXMLNodeTypeNotation",          "kKXXMLNodeTypeElementTypeDeclaration",
        "kKXXMLNodeTypeAttributeListDeclaration",
    };
    // Types count from 1 and the table from 0, so type 2 reads kNames[1]; the bounds must follow
    // the table's 15 entries.
    if (type < 1 || type > 15) return "??unknown node type??";
    return kNames[type - 1];
}

namespace {

void describeNode(const QD_XMLTree& tree, int level) {
    const QD_XMLNode& node = tree.node();
    QD_wsPrintf("%@ - 0x%llx: type %@, name '%@'\n", QD_getIndentString(level),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&tree)),
                std::string(QD_xmlNodeTypeName(node.type)), node.string);
    if (node.elementInfo && !node.elementInfo->attributes.empty()) {
        const auto& attributes = node.elementInfo->attributes;
        QD_wsPrintf("%@[ -- %d ATTRIBUTES --\n", QD_getIndentString(level + 2), static_cast<int>(attributes.size()));
        for (const auto& [name, value] : attributes)
            QD_wsPrintf("%@{ %@: %@ }\n", QD_getIndentString(level + 3), name, value);
        QD_wsPrintf("%@]\n", QD_getIndentString(level + 2));
    }
    for (const auto& child : tree.children()) describeNode(*child, level + 1);
}

}  // namespace

void QD_dumpXMLTree(const QD_XMLTreeRef& tree, int level) {
    if (!tree) return;
    for (const auto& child : tree->children()) describeNode(*child, level + 1);
}
