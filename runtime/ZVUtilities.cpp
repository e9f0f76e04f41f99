// The utility half of ZV_ZVUtilities: gzip framing, SHA-1, XML escaping, entity decoding,
// GUIDs, the PROPPATCH tree, property-list reading and directory creation.
#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ByteBuffer.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UTF8.h"
#include "platform/XMLEscape.h"
#include "runtime/ZVUtilities.h"

namespace {

// Inflated bodies larger than this are refused: a small hostile body must not be able to
// claim the process's memory.
constexpr uint64_t kMaxInflatedLength = uint64_t(1) << 30;
constexpr size_t kStep = 4096;
// The least room inflate is given at a time.
constexpr size_t kInflateStep = size_t{64} << 10;
// Deflate cannot shrink data by more than this, so a trailer's length beyond it is a lie.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kMostReservedAhead = uint64_t{16} << 20;

const uint8_t kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};

enum : uint8_t { kFHCRC = 2, kFEXTRA = 4, kFNAME = 8, kFCOMMENT = 16 };

void putLE32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t getLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// crc32() takes a 32-bit length: longer buffers go in pieces.
uint32_t crcOf(uint32_t crc, const uint8_t* bytes, uint64_t length) {
    while (length > 0) {
        uInt piece = length > UINT_MAX ? UINT_MAX : static_cast<uInt>(length);
        crc = static_cast<uint32_t>(crc32(crc, bytes, piece));
        bytes += piece;
        length -= piece;
    }
    return crc;
}

// Hands zlib the next piece of the input once it has taken the last: its lengths are 32 bits.
void feed(z_stream& zs, const uint8_t*& in, uint64_t& left) {
    if (zs.avail_in == 0 && left > 0) {
        uInt piece = left > UINT_MAX ? UINT_MAX : static_cast<uInt>(left);
        zs.next_in = const_cast<Bytef*>(in);
        zs.avail_in = piece;
        in += piece;
        left -= piece;
    }
}

// The position just past the member header at pos (checked, FHCRC included), or nullopt.
std::optional<uint64_t> skipGzipHeader(const uint8_t* p, uint64_t n, uint64_t pos) {
    auto truncated = [] {
        qk::systemLog("gunzip: the gzip header is truncated", qk::LogPriority::Error);
        return std::nullopt;
    };
    const uint64_t start = pos;
    if (n - pos < 10) return truncated();
    if (p[pos] != 0x1F || p[pos + 1] != 0x8B || p[pos + 2] != 0x08 || (p[pos + 3] & 0xE0) != 0) {
        qk::systemLog("gunzip: not a gzip member", qk::LogPriority::Error);
        return std::nullopt;
    }
    const uint8_t flags = p[pos + 3];
    pos += 10;
    if (flags & kFEXTRA) {
        if (n - pos < 2) return truncated();
        uint64_t extra = uint64_t(p[pos]) | uint64_t(p[pos + 1]) << 8;
        pos += 2;
        if (n - pos < extra) return truncated();
        pos += extra;
    }
    for (uint8_t field : {kFNAME, kFCOMMENT}) {
        if (!(flags & field)) continue;
        while (pos < n && p[pos] != 0) ++pos;
        if (pos >= n) return truncated();
        ++pos;  // the terminating NUL
    }
    if (flags & kFHCRC) {
        if (n - pos < 2) return truncated();
        uint32_t crc = crcOf(0, p + start, pos - start) & 0xFFFF;
        if (crc != (uint32_t(p[pos]) | uint32_t(p[pos + 1]) << 8)) {
            qk::systemLog("gunzip: header checksum mismatch", qk::LogPriority::Error);
            return std::nullopt;
        }
        pos += 2;
    }
    return pos;
}

// Inflates one raw deflate stream onto out, which may grow to maxLength bytes in all; the
// count of input bytes the stream took, or nullopt (logged) when it is damaged, cut short or
// too large.
std::optional<uint64_t> inflateMember(const uint8_t* data, uint64_t length, qk::ByteBuffer& out, uint64_t maxLength) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
    const uint8_t* in = data;
    uint64_t left = length;
    while (true) {
        feed(zs, in, left);
        // Straight into the output: it grows without copying what it holds.
        uint8_t* place = out.tail(kInflateStep);
        if (!place) {
            inflateEnd(&zs);
            qk::systemLog("gunzip: out of memory; body refused", qk::LogPriority::Error);
            return std::nullopt;
        }
        const size_t room = std::min<size_t>(out.capacity() - out.size(), UINT_MAX);
        zs.next_out = place;
        zs.avail_out = static_cast<uInt>(room);
        int rc = inflate(&zs, Z_SYNC_FLUSH);
        size_t produced = room - zs.avail_out;
        if (produced > maxLength - out.size()) {
            inflateEnd(&zs);
            qk::systemLog(qk::format("gunzip: inflated data exceeds the limit of %llu bytes; body refused",
                                     static_cast<unsigned long long>(maxLength)),
                          qk::LogPriority::Error);
            return std::nullopt;
        }
        out.commit(produced);
        if (rc == Z_STREAM_END) break;
        // No progress with nothing left to read: the stream was cut short.
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && (zs.avail_in > 0 || left > 0))) {
            inflateEnd(&zs);
            qk::systemLog("gunzip: the deflate stream is damaged or truncated", qk::LogPriority::Error);
            return std::nullopt;
        }
    }
    // Where the deflate stream ended: the input is one block, so next_in tells.
    const uint64_t used = static_cast<uint64_t>(zs.next_in - data);
    inflateEnd(&zs);
    return used;
}

const char* const kLatin1EntityNames[96] = {
    "nbsp",   "iexcl", "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",   "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil", "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc", "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc", "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc", "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",  "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc", "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc", "uuml",   "yacute", "thorn",  "yuml"};

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t start = 0;
    while (true) {
        size_t at = text.find(from, start);
        if (at == std::string_view::npos) break;
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace

std::string ZV__ensureLeadingSlash(const std::optional<std::string>& path) {
    if (!path || path->empty()) return "/";
    if ((*path)[0] == '/') return *path;
    return "/" + *path;
}

std::string sha1Hash(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

bool ZV_ZVUtilities::_createdDirectoryAtPath(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    struct stat st;
    if (::stat(path->c_str(), &st) == 0) return true;
    std::string full = *path;
    if (full.back() != '/') full += '/';
    if (::stat(full.c_str(), &st) == 0) return true;
    for (size_t at = full.find('/', 1); at != std::string::npos; at = full.find('/', at + 1)) {
        std::string prefix = full.substr(0, at + 1);
        if (::stat(prefix.c_str(), &st) == 0) continue;
        if (::mkdir(prefix.c_str(), 0777) != 0 && ::stat(prefix.c_str(), &st) != 0) return false;
    }
    return true;
}

std::optional<qk::Value> ZV_ZVUtilities::_deserializeDictionaryData(const qk::Data* data) {
    if (!data) return std::nullopt;
    std::string error;
    std::optional<qk::Value> value = qk::propertyListFromData(*data, &error);
    if (!value) qk::logf("%@", error);
    return value;
}

namespace {

// Incremented in a forked child, so that no thread of the child hands out random bytes its
// parent drew too.
std::atomic<uint64_t> guidForkGeneration{0};

// Random bytes drawn from RAND_bytes a block at a time per thread, for the identifiers: one
// call into the random source for every 32 of them instead of one each. Each byte is handed
// out once and wiped; a forked child drops what its parent had drawn.
class GuidBytes {
public:
    GuidBytes() {
        static std::once_flag atFork;
        std::call_once(atFork, [] {
            pthread_atfork(nullptr, nullptr, [] { guidForkGeneration.fetch_add(1, std::memory_order_acq_rel); });
        });
        generation_ = guidForkGeneration.load(std::memory_order_acquire);
    }
    ~GuidBytes() { OPENSSL_cleanse(block_.data(), block_.size()); }

    bool fill(unsigned char* out, size_t length) {
        if (const uint64_t now = guidForkGeneration.load(std::memory_order_acquire); now != generation_) {
            OPENSSL_cleanse(block_.data(), block_.size());
            used_ = block_.size();
            generation_ = now;
        }
        while (length > 0) {
            if (used_ == block_.size()) {
                if (RAND_bytes(block_.data(), static_cast<int>(block_.size())) != 1) return false;
                used_ = 0;
            }
            const size_t n = std::min(length, block_.size() - used_);
            std::memcpy(out, block_.data() + used_, n);
            OPENSSL_cleanse(block_.data() + used_, n);
            used_ += n;
            out += n;
            length -= n;
        }
        return true;
    }

private:
    uint64_t generation_ = 0;
    std::array<unsigned char, 512> block_{};
    size_t used_ = 512;
};

bool guidBytes(unsigned char* out, size_t length) {
    thread_local GuidBytes bytes;
    return bytes.fill(out, length);
}

}  // namespace

std::string ZV_ZVUtilities::_createGuid() {
    std::array<unsigned char, 16> b{};
    if (!guidBytes(b.data(), b.size())) {
        // Never hand out a predictable identifier as if it were random.
        qk::systemLog("GUID: the random source failed", qk::LogPriority::Error);
        return {};
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char* hex = "0123456789ABCDEF";
    std::string out(36, '-');
    size_t at = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
        out[at++] = hex[b[i] >> 4];
        out[at++] = hex[b[i] & 15];
    }
    OPENSSL_cleanse(b.data(), b.size());
    return out;
}

qk::DataRef ZV_ZVUtilities::_gzipData(const qk::Data& data) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
    std::vector<uint8_t> out(kGzipHeader, kGzipHeader + sizeof kGzipHeader);
    const uint8_t* in = data.bytes();
    uint64_t left = data.length();
    int rc = Z_OK;
    uint8_t buffer[kStep];
    do {
        feed(zs, in, left);
        zs.next_out = buffer;
        zs.avail_out = sizeof buffer;
        rc = deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) {
            deflateEnd(&zs);
            return nullptr;
        }
        out.insert(out.end(), buffer, buffer + (sizeof buffer - zs.avail_out));
    } while (rc != Z_STREAM_END);
    deflateEnd(&zs);
    // The trailer that standard readers require: CRC-32 and the input length modulo 2^32.
    putLE32(out, crcOf(0, data.bytes(), data.length()));
    putLE32(out, static_cast<uint32_t>(data.length()));
    return std::make_shared<const qk::Data>(std::move(out));
}

qk::DataRef ZV_ZVUtilities::_gunzipData(const qk::Data& data) { return _gunzipData(data, kMaxInflatedLength); }

qk::DataRef ZV_ZVUtilities::_gunzipData(const qk::Data& data, uint64_t maxInflatedLength) {
    const uint8_t* p = data.bytes();
    const uint64_t n = data.length();
    if (n < 10 || p[0] != 0x1F || p[1] != 0x8B || p[2] != 0x08 || (p[3] & 0xE0) != 0) {
        qk::systemLog("gunzip: not a gzip body", qk::LogPriority::Error);
        return nullptr;
    }
    qk::ByteBuffer out;
    // The last trailer's length, where it is believable, saves some growth steps; past a few
    // MiB growing costs next to nothing, so the body's word is not taken further.
    if (n >= 18) {
        const uint64_t hint =
            std::min<uint64_t>({getLE32(p + n - 4), maxInflatedLength, n * kMaxDeflateRatio, kMostReservedAhead});
        if (hint <= SIZE_MAX) out.reserve(static_cast<size_t>(hint));
    }
    uint64_t pos = 0;
    // One pass per member: concatenated members make one body, as with every gzip reader.
    while (true) {
        auto body = skipGzipHeader(p, n, pos);
        if (!body) return nullptr;
        const size_t memberStart = out.size();
        auto end = inflateMember(p + *body, n - *body, out, maxInflatedLength);
        if (!end) return nullptr;
        pos = *body + *end;
        const uint64_t after = n - pos;
        // No trailer at all: an older writer sent bodies so, and they stay readable.
        if (after == 0) break;
        if (after < 8) {
            qk::systemLog(qk::format("gunzip: the gzip trailer is cut short (%llu of 8 bytes); body refused",
                                     static_cast<unsigned long long>(after)),
                          qk::LogPriority::Error);
            return nullptr;
        }
        const uint8_t* trailer = p + pos;
        const uint64_t memberLength = out.size() - memberStart;
        if (getLE32(trailer) != crcOf(0, out.data() + memberStart, memberLength) ||
            getLE32(trailer + 4) != static_cast<uint32_t>(memberLength)) {
            qk::systemLog("gunzip: the gzip trailer does not match the inflated data", qk::LogPriority::Error);
            return nullptr;
        }
        pos += 8;
        if (pos == n) break;
        if (n - pos < 2 || p[pos] != 0x1F || p[pos + 1] != 0x8B) {
            qk::systemLog("gunzip: bytes after the gzip trailer that are not another member; body refused",
                          qk::LogPriority::Error);
            return nullptr;
        }
    }
    return std::make_shared<const qk::ByteBufferData>(std::move(out));
}

std::string ZV_ZVUtilities::_escapeXMLString(std::string_view text) {
    // One pass gives what the ordered replacements give ("&" first): nothing is escaped twice.
    return qk::escapeXML(text, qk::XMLQuotes::DoubleAndApostrophe);
}

std::string ZV_ZVUtilities::_unescapeXMLString(std::string_view text) {
    static const std::pair<std::string_view, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#39;", '\''}, {"&amp;", '&'}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool matched = false;
        if (text[i] == '&') {
            for (const auto& [entity, c] : kEntities) {
                if (text.substr(i, entity.size()) == entity) {
                    out += c;
                    i += entity.size();
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) out += text[i++];
    }
    return out;
}

std::string ZV_ZVUtilities::_normalizeXMLString(std::string_view text) {
    return replaceAll(text, "_$CR_NL$_", "\r\n");
}

std::string ZV_ZVUtilities::_removeWSForbiddenElements(std::string_view text) {
    return replaceAll(text, "&#13;\n", "_$CR_NL$_");
}

std::optional<std::string> ZV_ZVUtilities::_decodeCharacterEntitiesInString(const std::optional<std::string>& text) {
    if (!text || text->find('&') == std::string::npos) return text;
    const std::string& s = *text;
    std::string out;
    out.reserve(s.size());
    // One left-to-right pass: the text an entity stands for is never read again, so
    // "&#38;eacute;" gives "&eacute;", not "é".
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '&') {
            out += s[i++];
            continue;
        }
        size_t semi = s.find(';', i + 1);
        if (semi == std::string::npos) {
            out.append(s, i, std::string::npos);
            break;
        }
        std::string_view body(s.data() + i + 1, semi - i - 1);
        bool decoded = false;
        if (body.size() >= 2 && body[0] == '#') {
            std::string_view digits = body.substr(1);
            int base = 10;
            if (digits[0] == 'x' || digits[0] == 'X') {
                base = 16;
                digits.remove_prefix(1);
            }
            uint32_t cp = 0;
            bool good = !digits.empty() && digits.size() <= 8;
            for (char c : digits) {
                int d = (c >= '0' && c <= '9') ? c - '0'
                        : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                               : -1;
                if (d < 0) {
                    good = false;
                    break;
                }
                cp = cp * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
            }
            if (good) {
                // Code points that no text may hold become the replacement character.
                if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
                qk::appendUTF8(out, cp);
                decoded = true;
            }
        } else {
            for (size_t k = 0; k < 96; ++k) {
                if (body == kLatin1EntityNames[k]) {
                    qk::appendUTF8(out, 0xA0 + static_cast<uint32_t>(k));
                    decoded = true;
                    break;
                }
            }
        }
        if (decoded) {
            i = semi + 1;
        } else {
            out += '&';
            ++i;
        }
    }
    return out;
}
