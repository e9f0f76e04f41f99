// The text encodings of web-services documents: the codes callers keep under "/WSTextEncoding",
// their IANA character-set names, and conversion between them and the library's UTF-8 strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A code outside this list (a number read from a dictionary) is carried as it is: it has no
// IANA name, and the writers fall back to UTF-8 for it.
enum class QD_TextEncoding : int32_t {
    UTF8 = 1,
    UTF16 = 2,    // written big-endian behind a byte-order mark; read in the order its mark gives
    UTF16BE = 3,  // no byte-order mark
    UTF16LE = 4,  // no byte-order mark
    ISOLatin1 = 5,
    ASCII = 6,
};

// "UTF-8", "UTF-16", "UTF-16BE", "UTF-16LE", "ISO-8859-1", "US-ASCII"; nullopt for another code.
std::optional<std::string_view> QD_ianaCharSetName(QD_TextEncoding encoding);
// The encoding an IANA name (any case; "latin1", "utf8" and "ascii" too) stands for, or nullopt.
std::optional<QD_TextEncoding> QD_textEncodingFromIANAName(std::string_view name);
// The code kept in a number ("/WSTextEncoding"), unknown codes included.
inline QD_TextEncoding QD_textEncodingFromNumber(int32_t code) { return static_cast<QD_TextEncoding>(code); }

// UTF-8 text as bytes in the encoding; nullopt when the text is not valid UTF-8, holds a
// character the encoding lacks, or the encoding is not one of the list.
std::optional<std::string> QD_encodeText(std::string_view utf8, QD_TextEncoding encoding);
// Bytes in the encoding as UTF-8 text; nullopt when they are not valid text in it. UTF-16
// takes a leading byte-order mark into account (and drops it); without one it reads big-endian.
std::optional<std::string> QD_decodeText(std::string_view bytes, QD_TextEncoding encoding);
