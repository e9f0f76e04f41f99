#include "runtime/URLHelpers.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/ASCII.h"
#include "platform/UTF8.h"
#include "platform/XMLEscape.h"

const char* const ZV_DAVHTTPScheme = "http";
const char* const ZV_DAVHTTPSScheme = "https";
const char* const ZV_DAVStringEncodingInfo = "DAVStringEncodingInfo";
const char* const ZV_DAVMimeTypeMinorInfo = "DAVMimeTypeMinorInfo";
const char* const ZV_DAVMimeTypeMajorInfo = "DAVMimeTypeMajorInfo";
const char* const ZV_DAVMimeTypeInfo = "DAVMimeTypeInfo";

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// ASCII characters that stand unescaped in a URL: letters, digits, the marks and the
// reserved characters of RFC 2396. "%" and "#" are deliberately absent.
constexpr std::array<bool, 128> makeLegalTable() {
    std::array<bool, 128> table{};
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    for (char c : std::string_view("-_.!~*'()")) table[static_cast<unsigned char>(c)] = true;
    for (char c : std::string_view(";/?:@&=+$,")) table[static_cast<unsigned char>(c)] = true;
    return table;
}
constexpr std::array<bool, 128> kLegal = makeLegalTable();

bool isBlankOrNewline(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }


int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

using qk::equalsIgnoringCase;


struct CharSet {
    ZV_StringEncoding mib;
    const char* name;     // IANA preferred name, also what iconv is asked for
    const char* aliases;  // further IANA names and aliases, separated by "|"
};

// IANA character sets by MIBenum.
constexpr CharSet kCharSets[] = {
    {3, "US-ASCII", "ASCII|ANSI_X3.4-1968|iso-ir-6|ISO646-US|us|IBM367|cp367|csASCII"},
    {4, "ISO-8859-1", "ISO_8859-1|ISO_8859-1:1987|iso-ir-100|latin1|l1|IBM819|CP819|csISOLatin1"},
    {5, "ISO-8859-2", "ISO_8859-2|ISO_8859-2:1987|iso-ir-101|latin2|l2|csISOLatin2"},
    {6, "ISO-8859-3", "ISO_8859-3|latin3|l3|csISOLatin3"},
    {7, "ISO-8859-4", "ISO_8859-4|latin4|l4|csISOLatin4"},
    {8, "ISO-8859-5", "ISO_8859-5|cyrillic|csISOLatinCyrillic"},
    {9, "ISO-8859-6", "ISO_8859-6|arabic|csISOLatinArabic"},
    {10, "ISO-8859-7", "ISO_8859-7|greek|greek8|csISOLatinGreek"},
    {11, "ISO-8859-8", "ISO_8859-8|hebrew|csISOLatinHebrew"},
    {12, "ISO-8859-9", "ISO_8859-9|latin5|l5|csISOLatin5"},
    {13, "ISO-8859-10", "latin6|l6|csISOLatin6"},
    {17, "Shift_JIS", "MS_Kanji|csShiftJIS"},
    {18, "EUC-JP", "Extended_UNIX_Code_Packed_Format_for_Japanese|csEUCPkdFmtJapanese"},
    {38, "EUC-KR", "csEUCKR"},
    {39, "ISO-2022-JP", "csISO2022JP"},
    {106, "UTF-8", "csUTF8"},
    {109, "ISO-8859-13", "csISO885913"},
    {111, "ISO-8859-15", "ISO_8859-15|Latin-9|csISO885915"},
    {113, "GBK", "CP936|MS936|windows-936|csGBK"},
    {114, "GB18030", "csGB18030"},
    {1013, "UTF-16BE", "csUTF16BE"},
    {1014, "UTF-16LE", "csUTF16LE"},
    {1015, "UTF-16", "csUTF16"},
    {1017, "UTF-32", "csUTF32"},
    {1018, "UTF-32BE", "csUTF32BE"},
    {1019, "UTF-32LE", "csUTF32LE"},
    {2025, "GB2312", "csGB2312"},
    {2026, "Big5", "csBig5"},
    {2027, "macintosh", "mac|csMacintosh"},
    {2084, "KOI8-R", "csKOI8R"},
    {2250, "windows-1250", "cswindows1250"},
    {2251, "windows-1251", "cswindows1251"},
    {2252, "windows-1252", "cswindows1252"},
};

const CharSet* charSetFor(ZV_StringEncoding encoding) {
    for (const CharSet& set : kCharSets) {
        if (set.mib == encoding) return &set;
    }
    return nullptr;
}

std::optional<std::string> convert(std::string_view input, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::vector<char> in(input.begin(), input.end());
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char buffer[4096];
    bool ok = true;
    // The last round (null input) flushes shift states of stateful encodings.
    for (bool flushing = false;;) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                   : iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            ok = false;  // EILSEQ or EINVAL: a character without a form, or a cut sequence
            break;
        }
        if (flushing) break;
        flushing = true;
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace

std::string ZV__ensureTrailingSlash(const std::optional<std::string>& text) {
    if (!text || text->empty()) return "/";
    if (text->back() == '/') return *text;
    return *text + "/";
}

std::string_view ZV_lastPathComponentOfPath(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> ZV__removeUserName(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    const size_t slash = path->size() > 1 ? path->find('/', 1) : std::string::npos;
    if (slash == std::string::npos) return path;
    return path->substr(slash);
}

std::string ZV_stringByURLQuotingWithCharactersToEscape(std::string_view text, std::string_view charactersToEscape) {
    std::array<bool, 128> legal = kLegal;
    for (char c : charactersToEscape) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 128) legal[u] = false;
    }
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 128 && legal[u]) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0x0F]);
        }
    }
    return out;
}

std::string ZV_stringByURLQuoting(std::string_view text) {
    return ZV_stringByURLQuotingWithCharactersToEscape(text, "?&+=");
}

std::string ZV_stringByURLUnquoting(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::string(text);
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::string(text);
        out.push_back(static_cast<char>((hi << 4) | lo));
        i += 2;
    }
    if (!qk::isValidUTF8(out)) return std::string(text);
    return out;
}

std::string_view ZV_trimmedText(std::string_view text) {
    while (!text.empty() && isBlankOrNewline(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlankOrNewline(text.back())) text.remove_suffix(1);
    return text;
}

std::string ZV_stringByXMLQuoting(std::string_view text) { return qk::escapeXML(text, qk::XMLQuotes::Double); }

qk::Dictionary ZV_mimeAnalysis(std::string_view contentType) {
    qk::Dictionary result;
    std::string_view rest = contentType;
    auto skipSpace = [&] {
        while (!rest.empty() && isBlankOrNewline(rest.front())) rest.remove_prefix(1);
    };
    // The token up to (not including) stop, or to the end; trimmed.
    auto scanUpTo = [&](char stop) {
        skipSpace();
        const size_t at = rest.find(stop);
        std::string_view token = rest.substr(0, at);
        rest.remove_prefix(at == std::string_view::npos ? rest.size() : at);
        return ZV_trimmedText(token);
    };

    std::optional<std::string> major;
    std::optional<std::string> minor;
    std::string_view token = scanUpTo('/');
    if (!token.empty()) major = std::string(token);
    if (!rest.empty() && rest.front() == '/') {
        rest.remove_prefix(1);
        token = scanUpTo(';');
        if (!token.empty()) minor = std::string(token);
    }

    for (;;) {
        skipSpace();
        if (rest.empty() || rest.front() != ';') break;
        rest.remove_prefix(1);
        const std::string_view name = scanUpTo('=');
        if (name.empty() || rest.empty()) break;
        rest.remove_prefix(1);  // "="
        skipSpace();
        std::string_view value;
        if (!rest.empty() && rest.front() == '"') {
            rest.remove_prefix(1);
            const size_t close = rest.find('"');
            value = rest.substr(0, close);
            rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
        } else {
            value = scanUpTo(';');
        }
        if (equalsIgnoringCase(name, "charset")) {
            const ZV_StringEncoding encoding = ZV_encodingForIANACharSetName(value);
            if (encoding != ZV_kStringEncodingInvalid) result.set(ZV_DAVStringEncodingInfo, qk::Value(encoding));
        }
    }

    if (minor) result.set(ZV_DAVMimeTypeMinorInfo, *minor);
    if (major) result.set(ZV_DAVMimeTypeMajorInfo, *major);
    if (major && minor) result.set(ZV_DAVMimeTypeInfo, *major + "/" + *minor);
    return result;
}

bool containsString(std::string_view text, std::string_view needle, uint32_t options) {
    if (needle.empty() || needle.size() > text.size()) return false;
    if ((options & ZV_kStringCompareCaseInsensitive) == 0) return text.find(needle) != std::string_view::npos;
    for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
        if (equalsIgnoringCase(text.substr(i, needle.size()), needle)) return true;
    }
    return false;
}

ZV_StringEncoding ZV_encodingForIANACharSetName(std::string_view name) {
    name = ZV_trimmedText(name);
    if (name.empty()) return ZV_kStringEncodingInvalid;
    for (const CharSet& set : kCharSets) {
        if (equalsIgnoringCase(name, set.name)) return set.mib;
        std::string_view aliases = set.aliases;
        while (!aliases.empty()) {
            const size_t bar = aliases.find('|');
            if (equalsIgnoringCase(name, aliases.substr(0, bar))) return set.mib;
            aliases.remove_prefix(bar == std::string_view::npos ? aliases.size() : bar + 1);
        }
    }
    return ZV_kStringEncodingInvalid;
}

std::optional<std::string> ZV_IANACharSetNameFromEncoding(ZV_StringEncoding encoding) {
    const CharSet* set = charSetFor(encoding);
    if (set == nullptr) return std::nullopt;
    return std::string(set->name);
}

std::optional<std::string> ZV_dataUsingEncoding(std::string_view utf8, ZV_StringEncoding encoding) {
    const CharSet* set = charSetFor(encoding);
    if (set == nullptr || !qk::isValidUTF8(utf8)) return std::nullopt;
    if (encoding == ZV_kStringEncodingUTF8) return std::string(utf8);
    return convert(utf8, "UTF-8", set->name);
}

std::optional<std::string> ZV_stringWithBytesInEncoding(std::string_view bytes, ZV_StringEncoding encoding) {
    const CharSet* set = charSetFor(encoding);
    if (set == nullptr) return std::nullopt;
    if (encoding == ZV_kStringEncodingUTF8) {
        if (!qk::isValidUTF8(bytes)) return std::nullopt;
        return std::string(bytes);
    }
    return convert(bytes, set->name, "UTF-8");
}

uint32_t ZV_classicPortForScheme(std::string_view scheme) {
    if (scheme == ZV_DAVHTTPScheme) return 80;
    if (scheme == ZV_DAVHTTPSScheme) return 443;
    return 0;
}

std::shared_ptr<qk::URL> ZV_URLWithScheme(std::string_view scheme, std::string_view host, uint32_t port,
                                          const std::optional<std::string>& uri) {
    std::string text(scheme);
    text += "://";
    text += host;
    if (port != 0 && port != ZV_classicPortForScheme(scheme)) text += ":" + std::to_string(port);
    text += uri ? *uri : std::string("/");
    return ZV_URLWithDirtyString(text);
}

std::shared_ptr<qk::URL> ZV_URLWithDirtyString(std::string_view text) {
    const std::string_view trimmed = ZV_trimmedText(text);
    std::string clean;
    clean.reserve(trimmed.size());
    for (char c : trimmed) {
        if (c == ' ')
            clean += "%20";
        else
            clean.push_back(c);
    }
    return qk::URL::URLWithString(clean);
}

std::optional<std::string> ZV_uri(const qk::URL& url) {
    if (url.rawPath().empty()) return std::nullopt;
    if (!url.query()) return url.rawPath();
    return ZV_stringByURLQuoting(url.path()) + "?" + *url.query();
}

qk::URLRef ZV_URLWithoutUsername(const qk::URLRef& url) {
    if (!url || !url->user()) return url;
    // The parser keeps IPv6 literals without brackets; they go back in for the new text.
    std::string host = url->host();
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return ZV_URLWithScheme(url->scheme(), host, url->port().value_or(0), ZV_uri(*url));
}

qk::URLRef ZV_URLWithUsername(const qk::URLRef& url, const std::optional<std::string>& name) {
    if (!url) return url;
    // Start from the URL without a user, so that a user it had is replaced, not doubled.
    const qk::URLRef base = ZV_URLWithoutUsername(url);
    if (!name || name->empty() || !base) return base;
    const std::string prefix = base->scheme() + "://";
    const std::string text = base->absoluteString();
    if (text.compare(0, prefix.size(), prefix) != 0) return base;
    const std::string user = ZV_stringByURLQuotingWithCharactersToEscape(*name, "?@/|:");
    return ZV_URLWithDirtyString(prefix + user + "@" + text.substr(prefix.size()));
}

qk::URLRef ZV_URLWithoutPassword(const qk::URLRef& url) {
    if (!url || !url->user()) return url;
    return ZV_URLWithUsername(ZV_URLWithoutUsername(url), url->user());
}

bool ZV_hasKey(const qk::Dictionary& dictionary, std::string_view key) { return dictionary.contains(key); }
