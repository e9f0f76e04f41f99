#include "platform/http/HTTPURL.h"

#include <cctype>

namespace qk::http {

std::string URLParts::authority() const {
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return h + ":" + std::to_string(port);
}

namespace {

// The one reading of a URL both parsers share: views into the text, nothing copied.
struct Split {
    URLOrigin origin;
    bool explicitPort = false;
    std::string_view tail;  // from the first '/', '?' or '#' after the authority
};

std::optional<Split> split(std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    size_t colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    Split out;
    out.origin.scheme = url.substr(0, colon);
    if (!equalsIgnoringCase(out.origin.scheme, "http") && !equalsIgnoringCase(out.origin.scheme, "https"))
        return std::nullopt;
    std::string_view rest = url.substr(colon + 3);
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    out.tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.origin.host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            portText = after.substr(1);
            out.explicitPort = true;
        }
    } else {
        size_t pc = authority.rfind(':');
        if (pc != std::string_view::npos) {
            portText = authority.substr(pc + 1);
            out.explicitPort = true;
            authority = authority.substr(0, pc);
        }
        out.origin.host = authority;
    }
    if (out.origin.host.empty()) return std::nullopt;
    if (out.explicitPort) {
        if (portText.empty() || portText.size() > 5) return std::nullopt;
        int port = 0;
        for (char c : portText) {
            if (c < '0' || c > '9') return std::nullopt;
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) return std::nullopt;
        out.origin.port = port;
    } else {
        out.origin.port = out.origin.isHTTPS() ? 443 : 80;
    }
    return out;
}

}  // namespace

bool URLOrigin::isHTTPS() const { return equalsIgnoringCase(scheme, "https"); }

std::optional<URLOrigin> parseOrigin(std::string_view url) {
    auto s = split(url);
    if (!s) return std::nullopt;
    return s->origin;
}

std::optional<URLParts> parseURL(std::string_view url) {
    auto s = split(url);
    if (!s) return std::nullopt;
    URLParts parts;
    parts.scheme = toLower(s->origin.scheme);
    parts.host = toLower(s->origin.host);
    parts.port = s->origin.port;
    parts.explicitPort = s->explicitPort;
    std::string_view tail = s->tail;
    if (size_t hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    parts.target = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
    return parts;
}

}  // namespace qk::http
