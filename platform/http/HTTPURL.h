// The parts of an absolute http(s) URL that the HTTP stack needs (scheme, host, port,
// request target). Internal to the stack.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ASCII.h"

namespace qk::http {

struct URLParts {
    std::string scheme;         // lower case: "http" or "https"
    std::string host;           // lower case; an IPv6 literal without its brackets
    int port = 0;               // explicit port, else 80 or 443
    bool explicitPort = false;
    std::string target;         // path and query as sent on the request line ("/" at least)

    // "host:port" as a CONNECT request names it (IPv6 in brackets).
    std::string authority() const;
    bool isHTTPS() const { return scheme == "https"; }
};

// nullopt unless the text is an absolute http or https URL with a host, a valid port and
// no control characters or blanks.
std::optional<URLParts> parseURL(std::string_view url);

// The endpoint of a URL without copying it: views into the text (scheme and host as written,
// so compare them ignoring case), and the port with its default. Accepts exactly the URLs
// parseURL accepts; for comparing endpoints on every request.
struct URLOrigin {
    std::string_view scheme;
    std::string_view host;  // an IPv6 literal without its brackets
    int port = 0;
    bool isHTTPS() const;
};
std::optional<URLOrigin> parseOrigin(std::string_view url);

using qk::equalsIgnoringCase;
using qk::toLower;

}  // namespace qk::http
