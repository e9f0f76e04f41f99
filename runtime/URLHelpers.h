// String, URL and dictionary helpers the whole library uses to build request URIs, escape
// and unescape paths, escape XML text and read content types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QuindleKit/URL.h"
#include "QuindleKit/Value.h"

extern const char* const ZV_DAVHTTPScheme;   // "http"
extern const char* const ZV_DAVHTTPSScheme;  // "https"
// Keys of the dictionary ZV_mimeAnalysis answers.
extern const char* const ZV_DAVStringEncodingInfo;
extern const char* const ZV_DAVMimeTypeMinorInfo;
extern const char* const ZV_DAVMimeTypeMajorInfo;
extern const char* const ZV_DAVMimeTypeInfo;

// --- Path functions ----------------------------------------------------------------------
// nil or empty: "/"; a text ending in "/" unchanged; otherwise "/" appended.
std::string ZV__ensureTrailingSlash(const std::optional<std::string>& text);
// The path without its first component (the member name): the text from the first "/" at
// position 1 or later; a path without such a slash is returned unchanged; nil stays nil.
std::optional<std::string> ZV__removeUserName(const std::optional<std::string>& path);
// The last component of a path by the platform's path rules: trailing slashes are ignored
// ("/a/b/" and "/a/b" give "b"), "/" gives "/", a path without a slash is its own last component.
std::string_view ZV_lastPathComponentOfPath(std::string_view path);

// --- String additions ----------------------------------------------------------------------
// Percent-escaping (UTF-8 bytes as "%" and two upper-case hex digits) of everything that may
// not stand in a URL (RFC 2396), of "%" and "#" (so that a name can become neither an escape
// nor a fragment), and of every ASCII character in charactersToEscape. Letters, digits, the
// marks -_.!~*'() and the other reserved characters ;/?:@&=+$, stay.
std::string ZV_stringByURLQuotingWithCharactersToEscape(std::string_view text, std::string_view charactersToEscape);
// The same with "?&+=" escaped: for names in paths. Nothing is ever written back in clear;
// code that adds a query or parameter marker to a path quotes the parts and writes the
// marker itself.
std::string ZV_stringByURLQuoting(std::string_view text);
// Every escape replaced; the text unchanged when an escape is malformed or the bytes are
// not UTF-8.
std::string ZV_stringByURLUnquoting(std::string_view text);
// The text without the white space and newlines at both ends (server texts in XML answers).
std::string_view ZV_trimmedText(std::string_view text);
// "&", "<", ">" and '"' as entities; everything else, the apostrophe included, unchanged.
std::string ZV_stringByXMLQuoting(std::string_view text);
// Major and minor type and the charset's encoding of a content-type text.
qk::Dictionary ZV_mimeAnalysis(std::string_view contentType);

// Whether needle occurs in text; the empty needle never does.
enum ZV_StringCompareOptions : uint32_t {
    ZV_kStringCompareLiteral = 0,
    ZV_kStringCompareCaseInsensitive = 1,  // ASCII letters compare without case
};
bool containsString(std::string_view text, std::string_view needle, uint32_t options = ZV_kStringCompareLiteral);

// --- Character-set encodings -------------------------------------------------------------------
// An encoding is its IANA MIBenum number; 0 is no (or an unknown) encoding.
using ZV_StringEncoding = uint32_t;
inline constexpr ZV_StringEncoding ZV_kStringEncodingInvalid = 0;
inline constexpr ZV_StringEncoding ZV_kStringEncodingASCII = 3;
inline constexpr ZV_StringEncoding ZV_kStringEncodingISOLatin1 = 4;
inline constexpr ZV_StringEncoding ZV_kStringEncodingUTF8 = 106;
inline constexpr ZV_StringEncoding ZV_kStringEncodingUTF16 = 1015;

// The encoding of an IANA character-set name or alias (any case); 0 when unknown.
ZV_StringEncoding ZV_encodingForIANACharSetName(std::string_view name);
// The IANA preferred name ("UTF-8"); nullopt for an unknown encoding.
std::optional<std::string> ZV_IANACharSetNameFromEncoding(ZV_StringEncoding encoding);
// UTF-8 text converted to the bytes of an encoding; nullopt when a character has no form
// there or the encoding is unknown.
std::optional<std::string> ZV_dataUsingEncoding(std::string_view utf8, ZV_StringEncoding encoding);
// Bytes of an encoding converted to UTF-8 text; nullopt when they are not valid there.
std::optional<std::string> ZV_stringWithBytesInEncoding(std::string_view bytes, ZV_StringEncoding encoding);

// --- URL additions ---------------------------------------------------------------------------
// 80 for "http", 443 for "https", 0 for any other scheme (exact comparison).
uint32_t ZV_classicPortForScheme(std::string_view scheme);
// "scheme://host[:port]uri", the port left out when 0 or the scheme's classic port, "/" for
// a nil URI; then read leniently (ZV_URLWithDirtyString). nullptr when that fails.
std::shared_ptr<qk::URL> ZV_URLWithScheme(std::string_view scheme, std::string_view host, uint32_t port,
                                          const std::optional<std::string>& uri);
// The text trimmed of white space and newlines at both ends, blanks as "%20", parsed as an
// absolute URL or a reference without base; nullptr when the parser refuses it.
std::shared_ptr<qk::URL> ZV_URLWithDirtyString(std::string_view text);
// The path as written; with a query, the decoded path quoted by ZV_stringByURLQuoting, "?"
// and the query; nil when the URL has no path.
std::optional<std::string> ZV_uri(const qk::URL& url);
// The URL without user and password (and without fragment); the URL itself when it has no user.
qk::URLRef ZV_URLWithoutUsername(const qk::URLRef& url);
// The URL with the (escaped) user name in its authority; any user it had is replaced.
qk::URLRef ZV_URLWithUsername(const qk::URLRef& url, const std::optional<std::string>& name);
// The URL with its user name kept and its password dropped.
qk::URLRef ZV_URLWithoutPassword(const qk::URLRef& url);

// --- Dictionary addition -----------------------------------------------------------------------
bool ZV_hasKey(const qk::Dictionary& dictionary, std::string_view key);
