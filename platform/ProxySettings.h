// The system proxy settings, read from the environment (http_proxy, https_proxy, no_proxy),
// as a dictionary the HTTP stack and the WebDAV engine share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuindleKit/Value.h"

namespace qk {

// Entries of the proxy settings dictionary. Enabled flags and ports are numbers, hosts
// strings, the exceptions an array of strings (the no_proxy entries).
extern const char* const kProxySettingsHTTPEnabled;
extern const char* const kProxySettingsHTTPHost;
extern const char* const kProxySettingsHTTPPort;
extern const char* const kProxySettingsHTTPSEnabled;
extern const char* const kProxySettingsHTTPSHost;
extern const char* const kProxySettingsHTTPSPort;
extern const char* const kProxySettingsExceptions;

// Empty when none of the variables is set. Only the lower-case http_proxy is read (the
// upper-case form can be set by a web server's request headers); https_proxy and no_proxy
// in either case. A proxy URL may name only the http scheme; without a port it is 80.
Dictionary systemProxySettings();
// The same from given values (nullopt: variable not set); for tests and hosts.
Dictionary proxySettingsFromValues(const std::optional<std::string>& httpProxy,
                                   const std::optional<std::string>& httpsProxy,
                                   const std::optional<std::string>& noProxy);

struct ProxyServer {
    std::string host;
    int port = 0;
};

// The proxy the settings choose for an http or https URL: none when its flag is off or
// missing, or when the URL's host matches an exception ("*", a name or a ".suffix" that also
// matches subdomains, an address; each optionally with ":port").
std::optional<ProxyServer> proxyForURL(const Dictionary& settings, std::string_view url);

}  // namespace qk
