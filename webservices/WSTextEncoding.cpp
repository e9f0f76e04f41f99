/*
 * Converts between UTF-8 strings and the bytes of the supported encodings, and maps encodings to
 * and from their IANA names. Encoding validates the UTF-8 once, then walks it code point by code
 * point and writes each in the target form; decoding builds UTF-8 from the bytes. Both directions
 * are all or nothing: one character that does not fit gives nullopt, not a partial or substituted
 * text.
 */
#include "webservices/WSTextEncoding.h"

#include <array>
#include <cctype>

#include "platform/ASCII.h"
#include "platform/UTF8.h"

using qk::equalsIgnoringCase;

namespace {

// Next code point of valid UTF-8 (the caller validated it).
uint32_t nextCodePoint(std::string_view text, size_t& at) {
    const auto b0 = static_cast<unsigned char>(text[at++]);
    if (b0 < 0x80) return b0;
    // The lead byte tells how many continuation bytes follow, and the mask keeps its payload bits.
    // For E2 82 AC, extra is 2 and the mask 0x0F, so cp goes 0x2, 0x82, 0x20AC.
    const int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
    uint32_t cp = b0 & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
    return cp;
}

void appendUTF16(std::string& out, uint32_t cp, bool bigEndian) {
    auto unit = [&](uint16_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        if (bigEndian) {
            out.push_back(hi);
            out.push_back(lo);
        } else {
            out.push_back(lo);
            out.push_back(hi);
        }
    };
    if (cp < 0x10000) {
        unit(static_cast<uint16_t>(cp));
    } else {
        // Code points past 0xFFFF become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
        // upper bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
        cp -= 0x10000;
        unit(static_cast<uint16_t>(0xD800 + (cp >> 10)));
        unit(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

std::optional<std::string> decodeUTF16(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    auto unitAt = [&](size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<uint16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    };
    for (size_t i = 0; i < bytes.size(); i += 2) {
        const uint16_t u = unitAt(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate needs a whole second unit after it; at the end of the bytes there
            // is none to read.
            if (i + 3 >= bytes.size()) return std::nullopt;
            const uint16_t low = unitAt(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Reverses the split in appendUTF16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            qk::appendUTF8(out, 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
            // Steps over the low surrogate; the loop's own increment covers the high one.
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            // A low surrogate is valid just after a high one, and those were consumed above.
            return std::nullopt;
        } else {
            qk::appendUTF8(out, u);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string_view> QD_ianaCharSetName(QD_TextEncoding encoding) {
    switch (encoding) {
    case QD_TextEncoding::UTF8: return "UTF-8";
    case QD_TextEncoding::UTF16: return "UTF-16";
    case QD_TextEncoding::UTF16BE: return "UTF-16BE";
    case QD_TextEncoding::UTF16LE: return "UTF-16LE";
    case QD_TextEncoding::ISOLatin1: return "ISO-8859-1";
    case QD_TextEncoding::ASCII: return "US-ASCII";
    }
    // Reached for codes outside the enumerators; QD_encodeText relies on this to reject them.
    return std::nullopt;
}

std::optional<QD_TextEncoding> QD_textEncodingFromIANAName(std::string_view name) {
    struct Alias {
        std::string_view name;
        QD_TextEncoding encoding;
    };
    static constexpr std::array<Alias, 10> kAliases{{
        {"UTF-8", QD_TextEncoding::UTF8},
        {"UTF8", QD_TextEncoding::UTF8},
        {"UTF-16", QD_TextEncoding::UTF16},
        {"UTF-16BE", QD_TextEncoding::UTF16BE},
        {"UTF-16LE", QD_TextEncoding::UTF16LE},
        {"ISO-8859-1", QD_TextEncoding::ISOLatin1},
        {"ISO_8859-1", QD_TextEncoding::ISOLatin1},
        {"latin1", QD_TextEncoding::ISOLatin1},
        {"US-ASCII", QD_TextEncoding::ASCII},
        {"ASCII", QD_TextEncoding::ASCII},
    }};
    // The whole name must match apart from case; surrounding spaces or quotes are not stripped.
    for (const Alias& alias : kAliases)
        if (equalsIgnoringCase(alias.name, name)) return alias.encoding;
    return std::nullopt;
}

std::optional<std::string> QD_encodeText(std::string_view utf8, QD_TextEncoding encoding) {
    // With unknown codes rejected here and UTF-8 returned next, the default case below is left
    // with ASCII alone. The validity check is also what lets nextCodePoint read continuation bytes
    // without bounds checks.
    if (!QD_ianaCharSetName(encoding) || !qk::isValidUTF8(utf8)) return std::nullopt;
    if (encoding == QD_TextEncoding::UTF8) return std::string(utf8);
    std::string out;
    // The mark is written even for empty text, which therefore encodes to two bytes.
    if (encoding == QD_TextEncoding::UTF16) out = "\xFE\xFF";
    for (size_t at = 0; at < utf8.size();) {
        const uint32_t cp = nextCodePoint(utf8, at);
        switch (encoding) {
        case QD_TextEncoding::UTF16:
        case QD_TextEncoding::UTF16BE: appendUTF16(out, cp, true); break;
        case QD_TextEncoding::UTF16LE: appendUTF16(out, cp, false); break;
        case QD_TextEncoding::ISOLatin1:
            // Latin-1 bytes equal the first 256 code points, so U+00E9 becomes E9, while U+20AC
            // fails the whole text.
            if (cp > 0xFF) return std::nullopt;
            out.push_back(static_cast<char>(cp));
            break;
        default:  // ASCII
            if (cp > 0x7F) return std::nullopt;
            out.push_back(static_cast<char>(cp));
            break;
        }
    }
    return out;
}

std::optional<std::string> QD_decodeText(std::string_view bytes, QD_TextEncoding encoding) {
    switch (encoding) {
    case QD_TextEncoding::UTF8:
        if (!qk::isValidUTF8(bytes)) return std::nullopt;
        return std::string(bytes);
    case QD_TextEncoding::UTF16:
        // The mark picks the byte order and is cut off, so it does not end up in the text as
        // U+FEFF.
        if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return decodeUTF16(bytes.substr(2), false);
        if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return decodeUTF16(bytes.substr(2), true);
        return decodeUTF16(bytes, true);
    case QD_TextEncoding::UTF16BE: return decodeUTF16(bytes, true);
    case QD_TextEncoding::UTF16LE: return decodeUTF16(bytes, false);
    case QD_TextEncoding::ISOLatin1:
    case QD_TextEncoding::ASCII: {
        std::string out;
        out.reserve(bytes.size());
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            if (b > 0x7F && encoding == QD_TextEncoding::ASCII) return std::nullopt;
            // Each byte is a code point of its own; those above 0x7F grow to two UTF-8 bytes, as
            // E9 becomes C3 A9.
            qk::appendUTF8(out, b);
        }
        return out;
    }
    }
    return std::nullopt;
}
