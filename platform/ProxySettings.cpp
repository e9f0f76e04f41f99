/*
 * Turns the proxy variables of the environment into a settings dictionary and picks the proxy for
 * a URL from such a dictionary. systemProxySettings() reads the variables and passes them to
 * proxySettingsFromValues(), which itself does not touch the environment. proxyForURL() looks only
 * at the dictionary it is given, so a later change of a variable has no effect until a new
 * dictionary is built. The key constants tie the two halves together.
 */
#include "platform/ProxySettings.h"

#include <cstdlib>

#include "platform/http/HTTPURL.h"

namespace qk {

const char* const kProxySettingsHTTPEnabled = "HTTPProxyEnabled";
const char* const kProxySettingsHTTPHost = "HTTPProxyHost";
const char* const kProxySettingsHTTPPort = "HTTPProxyPort";
const char* const kProxySettingsHTTPSEnabled = "HTTPSProxyEnabled";
const char* const kProxySettingsHTTPSHost = "HTTPSProxyHost";
const char* const kProxySettingsHTTPSPort = "HTTPSProxyPort";
const char* const kProxySettingsExceptions = "ProxyExceptions";

namespace {

// Keeps "not set" apart from "set but empty": the first gives nullopt, the second an empty string.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

std::optional<ProxyServer> parseProxy(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string text = trim(*value);
    if (text.empty()) return std::nullopt;
    if (text.find("://") == std::string::npos) text = "http://" + text;
    if (!http::toLower(text).starts_with("http://")) return std::nullopt;
    auto parts = http::parseURL(text);
    if (!parts) return std::nullopt;
    return ProxyServer{parts->host, parts->port};
}

void put(Dictionary& out, const std::optional<ProxyServer>& proxy, const char* enabled, const char* host,
         const char* port) {
    // The flag is written in both cases, so a scheme without a proxy has an explicit 0 and no host
    // or port entry.
    out.set(enabled, Value(int32_t(proxy ? 1 : 0)));
    if (!proxy) return;
    out.set(host, Value(proxy->host));
    out.set(port, Value(int32_t(proxy->port)));
}

bool exceptionMatches(std::string entry, const http::URLParts& url) {
    entry = http::toLower(trim(entry));
    if (entry.empty()) return false;
    if (entry == "*") return true;
    std::optional<int> port;
    if (entry.front() == '[') {
        size_t close = entry.find(']');
        if (close == std::string::npos) return false;
        if (close + 1 < entry.size() && entry[close + 1] == ':') port = std::atoi(entry.c_str() + close + 2);
        // Only a single colon is taken as a port separator; several without brackets mean an IPv6
        // address, which stays whole. In "[::1]:8080" the port is read two characters after the
        // bracket's index.
        entry = entry.substr(1, close - 1);
    } else if (size_t colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon) {
        port = std::atoi(entry.c_str() + colon + 1);
        entry.resize(colon);
    }
    if (port && *port != url.port) return false;
    // Removes only the star, so "*.example.com" goes on as ".example.com", which also matches the
    // bare "example.com".
    if (entry.starts_with("*.")) entry.erase(0, 1);
    if (entry.front() == '.') return url.host.ends_with(entry) || url.host == entry.substr(1);
    return url.host == entry || url.host.ends_with("." + entry);
}

}  // namespace

Dictionary proxySettingsFromValues(const std::optional<std::string>& httpProxy,
                                   const std::optional<std::string>& httpsProxy,
                                   const std::optional<std::string>& noProxy) {
    Dictionary out;
    if (!httpProxy && !httpsProxy && !noProxy) return out;
    put(out, parseProxy(httpProxy), kProxySettingsHTTPEnabled, kProxySettingsHTTPHost, kProxySettingsHTTPPort);
    put(out, parseProxy(httpsProxy), kProxySettingsHTTPSEnabled, kProxySettingsHTTPSHost, kProxySettingsHTTPSPort);
    Array exceptions;
    if (noProxy) {
        size_t i = 0;
        // i may equal the length after a trailing comma; substr() then gives an empty item, which
        // is skipped. "a, ,b" yields two entries.
        while (i <= noProxy->size()) {
            size_t comma = noProxy->find(',', i);
            std::string item = trim(std::string_view(*noProxy).substr(i, comma == std::string::npos ? std::string::npos
                                                                                                    : comma - i));
            if (!item.empty()) exceptions.push_back(Value(item));
            if (comma == std::string::npos) break;
            i = comma + 1;
        }
    }
    out.set(kProxySettingsExceptions, Value(exceptions));
    return out;
}

Dictionary systemProxySettings() {
    auto https = env("https_proxy");
    // An empty https_proxy counts as set, so it hides the upper-case variable and switches the
    // proxy off.
    if (!https) https = env("HTTPS_PROXY");
    auto noProxy = env("no_proxy");
    if (!noProxy) noProxy = env("NO_PROXY");
    return proxySettingsFromValues(env("http_proxy"), https, noProxy);
}

std::optional<ProxyServer> proxyForURL(const Dictionary& settings, std::string_view url) {
    auto parts = http::parseURL(url);
    if (!parts) return std::nullopt;
    const bool https = parts->isHTTPS();
    const Value* enabled = settings.find(https ? kProxySettingsHTTPSEnabled : kProxySettingsHTTPEnabled);
    const std::string* host = settings.stringFor(https ? kProxySettingsHTTPSHost : kProxySettingsHTTPHost);
    const Value* port = settings.find(https ? kProxySettingsHTTPSPort : kProxySettingsHTTPPort);
    // Flag, host and port must all be present and usable; a partly filled dictionary means no
    // proxy.
    if (!enabled || !enabled->integerIf() || *enabled->integerIf() == 0 || !host || host->empty() || !port ||
        !port->integerIf())
        return std::nullopt;
    if (const Array* exceptions = settings.arrayFor(kProxySettingsExceptions)) {
        // Exceptions are compared with the host and port of the requested URL, not of the proxy.
        // Entries that are not strings are passed over.
        for (const auto& entry : *exceptions)
            if (const std::string* text = entry.stringIf(); text && exceptionMatches(*text, *parts))
                return std::nullopt;
    }
    int p = static_cast<int>(*port->integerIf());
    if (p < 1 || p > 65535) return std::nullopt;
    return ProxyServer{*host, p};
}

}  // namespace qk
