// Which request and response header fields are sensitive, and where they may go: the one
// place every part of the stack and the WebDAV engine asks (message building, redirections,
// debug dumps, message descriptions).
#pragma once

#include <string_view>

namespace qk::http {

enum class HeaderSensitivity {
    None,
    // Carries a secret: "Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie". Its
    // value is never logged or shown.
    Credential,
    // Identifies the member, the machine or the service group: "X-Client-Id", "X-Source-Id",
    // "Vrisk-Trust-Group". Logged, but meant for the service alone.
    Identifying,
};

// Names compare ignoring case.
HeaderSensitivity headerSensitivity(std::string_view name);
inline bool isCredentialHeader(std::string_view name) { return headerSensitivity(name) == HeaderSensitivity::Credential; }

// Whether a header set for the endpoint a session or request belongs to may go with a message
// whose target is that endpoint (true) or another origin reached by a redirection (false).
// Credential and identifying headers never leave their own origin.
inline bool mayHeaderGoToOrigin(std::string_view name, bool targetIsOwnOrigin) {
    return targetIsOwnOrigin || headerSensitivity(name) == HeaderSensitivity::None;
}

}  // namespace qk::http
