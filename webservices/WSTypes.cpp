/*
 * Maps between the library's values, the web-services type codes and the type names found in XML,
 * and parses integers from text. The code conversions share one table of type pairs, with doubles
 * handled apart because integers and doubles are a single KX type. Qualified names go through a
 * second table keyed by local name. Of the two integer parsers, one is lenient and yields a number
 * for whatever it is given, the other is strict and reports failure; both return their result
 * through integerValue.
 */
#include "webservices/WSTypes.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include "platform/ASCII.h"
#include "webservices/WSHolders.h"

using qk::equalsIgnoringCase;

namespace {

// Picks the narrowest kind that holds the number: 2147483647 becomes an Int32 value, 2147483648 an
// Int64 one.
qk::Value integerValue(int64_t n) {
    if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
        return qk::Value(static_cast<int32_t>(n));
    return qk::Value(n);
}

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The type names of the schema and encoding namespaces, with shared numbers for their codes.
const std::unordered_map<std::string_view, qk::Value>& qualifiedTypeTable() {
    // The numbers are cast straight to QD_WSTypeID by QD_WSQualifiedtoWSType, so they must stay
    // equal to that enumeration's values. Lookup is case-sensitive: "boolean" is found, "Boolean"
    // is not.
    static const auto* table = new std::unordered_map<std::string_view, qk::Value>{
        {"nil", internedInt(1)},        {"null", internedInt(1)},        {"NULL", internedInt(1)},
        {"boolean", internedInt(2)},    {"bool", internedInt(2)},        {"i4", internedInt(3)},
        {"int", internedInt(3)},        {"long", internedInt(3)},        {"short", internedInt(3)},
        {"double", internedInt(4)},     {"decimal", internedInt(4)},     {"float", internedInt(4)},
        {"string", internedInt(5)},     {"timeInstant", internedInt(6)}, {"dateTime", internedInt(6)},
        {"base64", internedInt(7)},     {"base64Binary", internedInt(7)}, {"Array", internedInt(8)},
        {"Dictionary", internedInt(9)},
    };
    return *table;
}

}  // namespace

QD_KXTypeID QD_KXTypeOf(const qk::Value& value) {
    switch (value.kind()) {
    case qk::Value::Kind::Null: return QD_KXTypeID::Null;
    case qk::Value::Kind::Bool: return QD_KXTypeID::Boolean;
    // All three numeric kinds share one type here; callers that must tell doubles from integers
    // look at the kind itself.
    case qk::Value::Kind::Int32:
    case qk::Value::Kind::Int64:
    case qk::Value::Kind::Double: return QD_KXTypeID::Number;
    case qk::Value::Kind::String: return QD_KXTypeID::String;
    case qk::Value::Kind::Date: return QD_KXTypeID::Date;
    case qk::Value::Kind::Data: return QD_KXTypeID::Data;
    case qk::Value::Kind::Array: return QD_KXTypeID::Array;
    case qk::Value::Kind::Dictionary: return QD_KXTypeID::Dictionary;
    case qk::Value::Kind::Object: return QD_KXTypeID::Object;
    }
    return QD_KXTypeID::None;
}

// Holds one row per KX type, so lookups work in both directions. Doubles and objects have no row:
// the two functions below treat doubles before searching, and an object ends as eWSUnknownType.
const std::array<QD_WSTypeTableRow, 8>& QD_getTypeTable() {
    static const std::array<QD_WSTypeTableRow, 8> table{{
        {QD_KXTypeID::Null, eWSNullType},
        {QD_KXTypeID::Boolean, eWSBooleanType},
        {QD_KXTypeID::Number, eWSIntegerType},
        {QD_KXTypeID::String, eWSStringType},
        {QD_KXTypeID::Date, eWSDateType},
        {QD_KXTypeID::Data, eWSDataType},
        {QD_KXTypeID::Array, eWSArrayType},
        {QD_KXTypeID::Dictionary, eWSDictionaryType},
    }};
    return table;
}

QD_KXTypeID QD_WSGetKXTypeIDFromQD_WSTypeID(int code) {
    // The Number row carries the integer code, so a search for the double code would find nothing.
    if (code == eWSDoubleType) return QD_KXTypeID::Number;
    for (const QD_WSTypeTableRow& row : QD_getTypeTable())
        if (row.wsType == code) return row.kxType;
    return QD_KXTypeID::None;
}

QD_WSTypeID QD_WSGetQD_WSTypeIDFromKXType(const qk::Value& value) {
    // Decided before the table search, which would report a double as an integer.
    if (value.isNumber()) return value.kind() == qk::Value::Kind::Double ? eWSDoubleType : eWSIntegerType;
    const QD_KXTypeID type = QD_KXTypeOf(value);
    for (const QD_WSTypeTableRow& row : QD_getTypeTable())
        if (row.kxType == type) return row.wsType;
    return eWSUnknownType;
}

// Works in two stages: a recognised namespace sends the name to the table and that result is
// final; otherwise the name must carry a prefix, and its local part is tried against the known
// namespaces.
QD_WSTypeID QD_WSQualifiedtoWSType(std::optional<std::string_view> namespaceName, std::string_view typeName) {
    if (namespaceName && (equalsIgnoringCase(*namespaceName, QD_WS_SOAP_1999_SCHEMA_NAMESPACE) ||
                          equalsIgnoringCase(*namespaceName, QD_WS_SOAP_2001_SCHEMA_NAMESPACE) ||
                          equalsIgnoringCase(*namespaceName, QD_WS_SOAP_1999_ENCODING_NAMESPACE))) {
        const auto& table = qualifiedTypeTable();
        const auto found = table.find(typeName);
        return found == table.end() ? eWSUnknownType : static_cast<QD_WSTypeID>(found->second.asInt32());
    }
    // The prefix must be there and not be empty, but it is not resolved: without a namespace,
    // "xsd:int" is judged by "int" alone, while "int" and ":int" give eWSUnknownType.
    const size_t colon = typeName.find(':');
    if (colon == std::string_view::npos || colon == 0) return eWSUnknownType;
    // Cut after the last colon, so the local part holds none and the recursive calls below cannot
    // recurse again.
    const std::string_view local = typeName.substr(typeName.rfind(':') + 1);
    for (const char* candidate : {QD_WS_SOAP_1999_SCHEMA_NAMESPACE, QD_WS_SOAP_2001_SCHEMA_NAMESPACE,
                                  QD_WS_SOAP_1999_ENCODING_NAMESPACE, QD_WS_SOAP_2001_ENCODING_NAMESPACE})
        if (const QD_WSTypeID type = QD_WSQualifiedtoWSType(std::string_view(candidate), local);
            type != eWSUnknownType)
            return type;
    return eWSUnknownType;
}

// Reads a leading integer in the manner of C's strtoll with base 0 and never fails: " 42abc" gives
// 42, "0x1F" gives 31, "017" gives 15, and text without leading digits gives 0. Use
// QD_makeDecimalIntValueFromString where bad input must be noticed.
qk::Value QD_makeIntValueFromString(std::string_view text) {
    // At most 128 characters, as ASCII: every other character counts as a space.
    std::string ascii;
    for (size_t i = 0; i < text.size() && ascii.size() < 128; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ascii.push_back(static_cast<char>(b));
        } else if ((b & 0xC0) != 0x80) {  // one space per character, not per byte
            ascii.push_back(' ');
        }
    }
    size_t at = 0;
    while (at < ascii.size() && isCSpace(ascii[at])) ++at;
    bool negative = false;
    if (at < ascii.size() && (ascii[at] == '+' || ascii[at] == '-')) negative = ascii[at++] == '-';
    unsigned base = 10;
    // The prefix counts only when a hex digit follows. "0xZ" falls to the octal case instead,
    // reads its 0 and stops at the x.
    if (at + 1 < ascii.size() && ascii[at] == '0' && (ascii[at + 1] == 'x' || ascii[at + 1] == 'X') &&
        at + 2 < ascii.size() && std::isxdigit(static_cast<unsigned char>(ascii[at + 2]))) {
        base = 16;
        at += 2;
    } else if (at < ascii.size() && ascii[at] == '0') {
        // The leading 0 is left in place, as it adds nothing to the value; "089" stops at the 8
        // and gives 0.
        base = 8;
    }
    // Accumulated as a magnitude; beyond the 64-bit range the value is clamped.
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // The negative range reaches one further, to a magnitude of 2^63.
    const uint64_t limit = negative ? kMaxPositive + 1 : kMaxPositive;
    uint64_t magnitude = 0;
    bool clamped = false;
    for (; at < ascii.size(); ++at) {
        const char c = ascii[at];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        if (digit >= base) break;
        if (clamped) continue;
        // Tests for overflow before multiplying, since the product itself could wrap. For the last
        // 8 of "9223372036854775808" the bound is 922337203685477579, less than the
        // 922337203685477580 read so far, so the value is clamped to the maximum; behind a minus
        // sign the bound is one higher and the digit is accepted.
        if (magnitude > (limit - digit) / base) {
            magnitude = limit;
            clamped = true;
        } else {
            magnitude = magnitude * base + digit;
        }
    }
    // A magnitude of 2^63 has no positive int64_t counterpart to negate, so the minimum is
    // returned directly.
    if (negative) return integerValue(magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min()
                                                                    : -static_cast<int64_t>(magnitude));
    return integerValue(static_cast<int64_t>(magnitude));
}

// Accepts surrounding whitespace, one optional sign and decimal digits, nothing else. A leading
// zero does not mean octal, so "010" is 10 here but 8 in QD_makeIntValueFromString.
std::optional<qk::Value> QD_makeDecimalIntValueFromString(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isCSpace(text[begin])) ++begin;
    while (end > begin && isCSpace(text[end - 1])) --end;
    std::string_view digits = text.substr(begin, end - begin);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Catches blank text and a lone sign, which would otherwise pass the loop untouched and come
    // out as 0.
    if (digits.empty()) return std::nullopt;
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    const uint64_t limit = negative ? kMaxPositive + 1 : kMaxPositive;
    uint64_t magnitude = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // The same check as in the lenient parser, but a number outside the 64-bit range is
        // refused, not clamped.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (negative)
        return integerValue(magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min()
                                                          : -static_cast<int64_t>(magnitude));
    return integerValue(static_cast<int64_t>(magnitude));
}

// Gives the number only when an int32_t holds it exactly. A missing key, a value of another type,
// a number out of range and a fraction all lead to the default, so the caller cannot tell them
// apart.
int32_t QD_getDictNumber(const qk::Dictionary& dictionary, std::string_view key, int32_t defaultValue) {
    const qk::Value* value = dictionary.find(key);
    if (!value || !value->isNumber()) return defaultValue;
    if (value->kind() == qk::Value::Kind::Int32) return value->asInt32();
    if (value->kind() == qk::Value::Kind::Int64) {
        const int64_t n = value->asInt64();
        // Without the range test, 4294967296 would be cut down to 0.
        if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
            return static_cast<int32_t>(n);
        return defaultValue;
    }
    const double d = value->asDouble();
    // The range is tested before the cast, because converting an out-of-range double to an integer
    // is undefined; NaN fails the comparisons too. 3.0 gives 3, 3.5 the default.
    if (d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max() && std::trunc(d) == d)
        return static_cast<int32_t>(d);
    return defaultValue;
}
