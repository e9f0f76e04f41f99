// An RFC 3986 URL: absolute, or a reference resolved against a base. Parsing refuses text
// that is not a legal URL (spaces, control or non-ASCII bytes, bad percent escapes, bad
// ports) by giving nullopt / nullptr, never by throwing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuindleKit/Export.h"
#include "QuindleKit/Object.h"

namespace qk {

class URL;
using URLRef = std::shared_ptr<const URL>;

class QK_EXPORT URL : public Object {
public:
    // text alone: an absolute URL, or a relative reference kept as it stands (no scheme).
    // With a base: the reference resolved against it (RFC 3986 section 5.2); the base must
    // be absolute.
    static std::optional<URL> parse(std::string_view text, const URL* base = nullptr);
    static std::shared_ptr<URL> URLWithString(std::string_view text, const URL* base = nullptr);
    static std::shared_ptr<URL> URLWithString(std::string_view text, const URLRef& base) {
        return URLWithString(text, base.get());
    }

    bool isAbsolute() const { return !scheme_.empty(); }
    // Lower case, without ":"; empty for a relative reference.
    const std::string& scheme() const { return scheme_; }
    // Decoded user and password of the authority, nullopt when absent.
    const std::optional<std::string>& user() const { return user_; }
    const std::optional<std::string>& password() const { return password_; }
    // The host as written (IPv6 literals without their brackets); empty when there is no
    // authority or it names no host.
    const std::string& host() const { return host_; }
    bool hasAuthority() const { return hasAuthority_; }
    // The port when the text names one explicitly; nullopt otherwise (no default per scheme).
    std::optional<uint16_t> port() const { return port_; }
    // The path with its escapes ("/a%20b") and decoded ("/a b").
    const std::string& rawPath() const { return path_; }
    std::string path() const;
    // Query and fragment as written (escapes kept), without "?" and "#"; nullopt when absent.
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    // The whole URL as text (recomposed from the components, RFC 3986 section 5.3).
    std::string absoluteString() const;

    // Decodes %XX escapes; nullopt when an escape is malformed.
    static std::optional<std::string> decodePercentEscapes(std::string_view text);

    bool operator==(const URL& other) const { return absoluteString() == other.absoluteString(); }

    std::string className() const override { return "URL"; }
    std::string description() const override { return absoluteString(); }

private:
    std::string scheme_;
    bool hasAuthority_ = false;
    std::string rawUserInfo_;
    bool hasUserInfo_ = false;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::string host_;
    bool ipLiteral_ = false;
    std::string rawPort_;  // as written, possibly empty ("http://h:/")
    bool hasPortColon_ = false;
    std::optional<uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}  // namespace qk
