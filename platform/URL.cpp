#include "QuindleKit/URL.h"

#include <cctype>
#include <cstring>

namespace qk {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return c != '\0' && std::strchr("!$&'()*+,;=", c) != nullptr; }
bool isGenDelim(char c) { return c != '\0' && std::strchr(":/?#[]@", c) != nullptr; }

// Every byte is one a URL may hold and every "%" starts a two-digit escape.
bool legalText(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c) && !isGenDelim(c)) {
            return false;
        }
    }
    return true;
}

// Characters of one component (beyond escapes, which legalText checked).
bool onlyChars(std::string_view s, const char* extra) {
    for (char c : s)
        if (!isUnreserved(c) && !isSubDelim(c) && c != '%' && !std::strchr(extra, c)) return false;
    return true;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
    std::string input(in), output;
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0) {
            input.erase(0, 3);
        } else if (input.rfind("./", 0) == 0) {
            input.erase(0, 2);
        } else if (input.rfind("/./", 0) == 0) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.rfind("/../", 0) == 0 || input == "/..") {
            input = input.size() == 3 ? "/" : input.substr(3);
            auto slash = output.rfind('/');
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            size_t end = input.find('/', input[0] == '/' ? 1 : 0);
            if (end == std::string::npos) end = input.size();
            output += input.substr(0, end);
            input.erase(0, end);
        }
    }
    return output;
}

}  // namespace

std::optional<std::string> URL::decodePercentEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return out;
}

std::optional<URL> URL::parse(std::string_view text, const URL* base) {
    if (!legalText(text)) return std::nullopt;
    if (text.empty() && !base) return std::nullopt;
    if (base && !base->isAbsolute()) return std::nullopt;

    URL ref;
    std::string_view rest = text;

    // scheme ":" — only when the colon comes before any "/", "?" or "#".
    size_t colon = rest.find(':');
    size_t delimiter = rest.find_first_of("/?#");
    if (colon != std::string_view::npos && (delimiter == std::string_view::npos || colon < delimiter)) {
        std::string_view scheme = rest.substr(0, colon);
        if (scheme.empty() || !isAlpha(scheme[0])) return std::nullopt;
        for (char c : scheme)
            if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        for (char c : scheme) ref.scheme_ += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        rest.remove_prefix(colon + 1);
    }

    // "#" fragment, then "?" query: the fragment may hold "?", the query not "#".
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        std::string_view fragment = rest.substr(hash + 1);
        if (!onlyChars(fragment, ":@/?")) return std::nullopt;
        ref.fragment_ = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (size_t question = rest.find('?'); question != std::string_view::npos) {
        std::string_view query = rest.substr(question + 1);
        if (!onlyChars(query, ":@/?")) return std::nullopt;
        ref.query_ = std::string(query);
        rest = rest.substr(0, question);
    }

    // "//" authority
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t end = rest.find('/');
        std::string_view authority = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
        rest.remove_prefix(authority.size());
        ref.hasAuthority_ = true;

        if (size_t at = authority.find('@'); at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            if (!onlyChars(userInfo, ":")) return std::nullopt;
            ref.hasUserInfo_ = true;
            ref.rawUserInfo_ = std::string(userInfo);
            size_t split = userInfo.find(':');
            ref.user_ = decodePercentEscapes(userInfo.substr(0, split));
            if (split != std::string_view::npos) ref.password_ = decodePercentEscapes(userInfo.substr(split + 1));
            authority.remove_prefix(at + 1);
        }
        std::string_view portText;
        bool portColon = false;
        if (!authority.empty() && authority[0] == '[') {
            size_t close = authority.find(']');
            if (close == std::string_view::npos || close == 1) return std::nullopt;
            std::string_view literal = authority.substr(1, close - 1);
            for (char c : literal)
                if (!isHex(c) && c != ':' && c != '.' && c != 'v' && c != 'V' && !isUnreserved(c) && !isSubDelim(c))
                    return std::nullopt;
            ref.ipLiteral_ = true;
            ref.host_ = std::string(literal);
            authority.remove_prefix(close + 1);
            if (!authority.empty()) {
                if (authority[0] != ':') return std::nullopt;
                portColon = true;
                portText = authority.substr(1);
            }
        } else {
            size_t split = authority.rfind(':');
            if (split != std::string_view::npos) {
                portColon = true;
                portText = authority.substr(split + 1);
                authority = authority.substr(0, split);
            }
            if (!onlyChars(authority, "")) return std::nullopt;
            ref.host_ = std::string(authority);
        }
        if (portColon) {
            ref.hasPortColon_ = true;
            ref.rawPort_ = std::string(portText);
            if (!portText.empty()) {
                if (portText.size() > 5) return std::nullopt;
                unsigned port = 0;
                for (char c : portText) {
                    if (!isDigit(c)) return std::nullopt;
                    port = port * 10 + static_cast<unsigned>(c - '0');
                }
                if (port > 65535) return std::nullopt;
                ref.port_ = static_cast<uint16_t>(port);
            }
        }
    }

    // path
    if (!onlyChars(rest, ":@/")) return std::nullopt;
    if (ref.scheme_.empty() && !ref.hasAuthority_) {
        // A relative path may not hold ":" in its first segment (it would read as a scheme).
        std::string_view first = rest.substr(0, rest.find('/'));
        if (first.find(':') != std::string_view::npos) return std::nullopt;
    }
    ref.path_ = std::string(rest);

    if (!base || !ref.scheme_.empty()) {
        if (!ref.scheme_.empty()) ref.path_ = removeDotSegments(ref.path_);
        return ref;
    }

    // RFC 3986 section 5.2.2, the reference resolved against the base.
    URL target = *base;
    target.fragment_ = ref.fragment_;
    if (ref.hasAuthority_) {
        URL resolved = ref;
        resolved.scheme_ = base->scheme_;
        resolved.path_ = removeDotSegments(ref.path_);
        return resolved;
    }
    if (ref.path_.empty()) {
        if (ref.query_) target.query_ = ref.query_;
    } else {
        if (ref.path_[0] == '/') {
            target.path_ = removeDotSegments(ref.path_);
        } else {
            std::string merged;
            if (base->hasAuthority_ && base->path_.empty()) {
                merged = "/" + ref.path_;
            } else {
                size_t slash = base->path_.rfind('/');
                merged = (slash == std::string::npos ? std::string() : base->path_.substr(0, slash + 1)) + ref.path_;
            }
            target.path_ = removeDotSegments(merged);
        }
        target.query_ = ref.query_;
    }
    return target;
}

std::shared_ptr<URL> URL::URLWithString(std::string_view text, const URL* base) {
    auto u = parse(text, base);
    return u ? std::make_shared<URL>(std::move(*u)) : nullptr;
}

std::string URL::path() const { return decodePercentEscapes(path_).value_or(path_); }

std::string URL::absoluteString() const {
    std::string out;
    if (!scheme_.empty()) out += scheme_ + ":";
    if (hasAuthority_) {
        out += "//";
        if (hasUserInfo_) out += rawUserInfo_ + "@";
        out += ipLiteral_ ? "[" + host_ + "]" : host_;
        if (hasPortColon_) out += ":" + rawPort_;
    }
    // Without an authority a path may still begin with "//" (dot segments removed, or merged
    // against a base without one); "/." in front keeps it from reading as an authority.
    if (!hasAuthority_ && path_.starts_with("//")) out += "/.";
    out += path_;
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

}  // namespace qk
