// The rule that turns a caller's path into a service path: the application prefix, the owner
// and the path joined by slashes. A path or an owner that could address something outside the
// owner's area is refused here, before any request is built from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct ZV_KovraSessionPathRule {
    // Why the caller's path may not be sent; nullopt when it may. Refused: a "." or ".."
    // segment (segments end at "/" or "\", and percent escapes are undone, repeatedly, before
    // the test), or a NUL, CR or LF (also escaped).
    static std::optional<std::string> refusalForPath(std::string_view path);
    // Why the owner may not name an area; nullopt when it may. Refused: a missing or empty
    // owner, "." or "..", and an owner holding "/", "\", NUL, CR or LF (also escaped).
    static std::optional<std::string> refusalForOwner(const std::optional<std::string>& owner);
    // "/prefix/owner/path" ("%@/%@/%@"), or "/prefix/owner" followed by a path that is empty or
    // begins with "/" ("%@/%@%@"); the prefix gets a leading "/" unless empty or already there.
    // Nothing is escaped. nullopt when the path or the owner is refused.
    static std::optional<std::string> servicePath(const std::optional<std::string>& prefix,
                                                  const std::optional<std::string>& owner,
                                                  const std::optional<std::string>& path);
    // The text with every byte below 0x20 and 0x7f written as "%XX": safe to show in a message
    // or a log line.
    static std::string printable(std::string_view text);
};
