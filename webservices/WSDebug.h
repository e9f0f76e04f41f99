// Debug switches and standard-error writers of the web-services layer, and the tree dump.
// Debug lines appear only when the environment variable "WSDebug" exists (verbose ones when
// "WSDebugVerbose" exists too); XML parse failures are written whatever the switches say.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "platform/Format.h"
#include "QuindleKit/Export.h"
#include "QuindleKit/Value.h"
#include "webservices/WSXMLTree.h"

// 0 or 1, set once by QD_wsInitStatics from the environment (presence counts, not the value).
// Exported: C hosts read them (QuindleKit/QDWebServices.h).
QK_EXPORT extern std::atomic<int32_t> QD_gWSDebug;
QK_EXPORT extern std::atomic<int32_t> QD_gWSDebugVerbose;

// Reads the environment on the first call only; later calls do nothing. Thread-safe.
void QD_wsInitStatics();

// Where the layer's standard-error output goes: stderr unless a writer is installed (tests
// capture it). Returns the previous writer; an empty one restores stderr. The writer is
// called under a lock, one whole message at a time, and must not write through these calls.
using QD_WSStandardErrorWriter = std::function<void(std::string_view bytes)>;
QD_WSStandardErrorWriter QD_wsSetStandardErrorWriter(QD_WSStandardErrorWriter writer);
void QD_wsWriteStandardError(std::string_view bytes);

// UTF-8 text in the 8-bit Western encoding (ISO-8859-1), "." for every character it lacks
// and for bytes that are not UTF-8.
std::string QD_wsToWestern8Bit(std::string_view utf8);

// Always written: the formatted text, converted as above, without a line end added.
void QD_wsPrint(std::string_view text);
template <class... Args>
void QD_wsPrintf(std::string_view fmt, const Args&... args) {
    QD_wsPrint(qk::format(fmt, args...));
}

// "WS (<pid>): <text>\n", only when QD_gWSDebug is set.
void QD_wsLog(std::string_view text);
template <class... Args>
void _QD_wsLogf(std::string_view fmt, const Args&... args) {
    if (QD_gWSDebug.load(std::memory_order_relaxed)) QD_wsLog(qk::format(fmt, args...));
}
// The same for verbose messages: only when QD_gWSDebugVerbose is set as well.
template <class... Args>
void _QD_wsLogfVerbose(std::string_view fmt, const Args&... args) {
    if (QD_gWSDebug.load(std::memory_order_relaxed) && QD_gWSDebugVerbose.load(std::memory_order_relaxed))
        QD_wsLog(qk::format(fmt, args...));
}

// "<label> ---\n--------------\n<dictionary as an XML property list>\n--------------\n".
void QD_wsDumpDict(const char* label, const qk::Dictionary& dictionary);

// The name the dump prints for a node type ("kKXXMLNodeTypeElement", "??unknown node type??").
const char* QD_xmlNodeTypeName(int type);
// Describes every child of the tree at level + 1, depth first: identity, type, name, and an
// element's attributes.
void QD_dumpXMLTree(const QD_XMLTreeRef& tree, int level);
