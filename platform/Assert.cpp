/*
 * Builds one text from a failed check's place, condition and optional description, and logs it
 * before throwing it, so the log has it even if a catcher drops the exception.
 */
#include "platform/Assert.h"

#include <cstring>

#include "platform/Exception.h"
#include "platform/Log.h"

namespace qk {

void assertionFailed(const char* file, int line, const char* condition, const std::string& description) {
    // Name the file from the project's top: "async/AYOperation.cpp", not the build's absolute path.
    std::string source = file;
    for (const char* top : {"/platform/", "/runtime/", "/async/", "/dav/", "/requests/", "/webservices/", "/accounts/",
                            "/storage/", "/comments/", "/tests/"}) {
        // The last match counts, and at + 1 drops its slash: "/src/async/x/async/A.cpp" gives
        // "async/A.cpp"; without a match the path stays whole.
        auto at = source.rfind(top);
        if (at != std::string::npos) {
            source = source.substr(at + 1);
            break;
        }
    }
    std::string text = format("%s:%d: Assertion failed: %s", source, line, condition);
    if (!description.empty()) text += " (" + description + ")";
    systemLog(text, LogPriority::Error);
    // Leaving by a throw keeps the [[noreturn]] promise callers are compiled against.
    throw InternalInconsistencyException(text);
}

}  // namespace qk
