// Base64 in lines as the web-services documents carry it, and ISO 8601 dates in their forms.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "QuindleKit/Data.h"
#include "QuindleKit/Date.h"

// The standard alphabet with "=" padding, in lines: the indent is capped at 8; a line ends with
// "\n" once it holds at least 76 - 4 * indent characters; every line starts with indent / 2
// tabs; the last line carries the padding and no line end.
std::string QD_encodeBinaryData(std::string_view bytes, int indent);
inline std::string QD_encodeBinaryData(const qk::Data& data, int indent) {
    return QD_encodeBinaryData(data.view(), indent);
}
// Reads up to the end or the first "<": characters of the alphabet and "=" fill groups of
// four, every other byte is skipped; the padding decides how many bytes the last group gives.
// Null for text that is not ASCII.
qk::DataRef QD_decodeBinaryData(std::string_view text);

// ISO 8601 in the extended ("1998-07-17T14:08:55") and basic ("19980717T14:08:55") forms,
// read field by field: year, month and day, then after "T" the hour, minutes and seconds
// (with a fraction after "." or "," kept in the date), then a zone offset ("Z", "+02:00",
// "-02"; offset minutes only after a ":"). Fields are read at fixed widths; a missing or
// non-digit field counts as 0; a text without offset is UTC.
qk::Date QD_wsCreateDateFromISO8601(const char* bytes, size_t length);
// The same for a string (characters beyond ASCII read as "x"); null for no string.
std::optional<qk::Date> QD_isoDecodeDate(std::optional<std::string_view> text);
// The date in UTC, seconds truncated: "19980717T14:08:55Z" when compact (XML-RPC), else
// "1998-07-17T14:08:55Z"; cut to the buffer (NUL-terminated). Returns the characters written.
int QD_wsKXDateToISO8601String(char* buffer, size_t size, qk::Date date, bool compact);
std::string QD_isoEncodeDate(qk::Date date, bool compact);
