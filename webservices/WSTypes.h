// Web-service type codes, the table that maps value kinds to them, type names qualified by
// the XML Schema and SOAP encoding namespaces, and integers read from text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "QuindleKit/Value.h"

// Not inline, as in WSKeys.h: the exported C constants share these names.
constexpr const char* QD_WS_SOAP_1999_ENVELOPE_NAMESPACE = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* QD_WS_SOAP_1999_ENCODING_NAMESPACE = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr const char* QD_WS_SOAP_1999_SCHEMA_NAMESPACE = "http://www.w3.org/1999/XMLSchema";
constexpr const char* QD_WS_SOAP_1999_SCHEMA_INSTANCE_NAMESPACE = "http://www.w3.org/1999/XMLSchema-instance";
constexpr const char* QD_WS_SOAP_2001_ENVELOPE_NAMESPACE = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* QD_WS_SOAP_2001_ENCODING_NAMESPACE = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr const char* QD_WS_SOAP_2001_SCHEMA_NAMESPACE = "http://www.w3.org/2001/XMLSchema";
constexpr const char* QD_WS_SOAP_2001_SCHEMA_INSTANCE_NAMESPACE = "http://www.w3.org/2001/XMLSchema-instance";

enum QD_WSTypeID : int {
    eWSUnknownType = 0,
    eWSNullType = 1,
    eWSBooleanType = 2,
    eWSIntegerType = 3,
    eWSDoubleType = 4,
    eWSStringType = 5,
    eWSDateType = 6,
    eWSDataType = 7,
    eWSArrayType = 8,
    eWSDictionaryType = 9,
};

// The platform's kinds of object as the type table sees them: numbers are one kind, told
// apart as integral or floating by the value. 0 stands for "no type".
enum class QD_KXTypeID : int {
    None = 0,
    Null = 1,
    Boolean = 2,
    Number = 3,
    String = 4,
    Date = 5,
    Data = 6,
    Array = 7,
    Dictionary = 8,
    Object = 9,  // any other object: no web-service type
};

QD_KXTypeID QD_KXTypeOf(const qk::Value& value);

struct QD_WSTypeTableRow {
    QD_KXTypeID kxType;
    QD_WSTypeID wsType;  // the integer code for the number row
};
// Eight rows, null to dictionary; built once.
const std::array<QD_WSTypeTableRow, 8>& QD_getTypeTable();

// The platform type of a code: Number for 3 and 4, None for 0 and unknown codes.
QD_KXTypeID QD_WSGetKXTypeIDFromQD_WSTypeID(int code);
// The code of a value: 3 or 4 for integral or floating numbers, the table's code for the other
// seven kinds, 0 for anything else.
QD_WSTypeID QD_WSGetQD_WSTypeIDFromKXType(const qk::Value& value);

// The type code of an XML Schema or SOAP encoding type name ("int" in the 2001 schema namespace
// gives 3). Without one of those namespaces, a prefixed name ("xsd:int") is tried in each.
QD_WSTypeID QD_WSQualifiedtoWSType(std::optional<std::string_view> namespaceName, std::string_view typeName);

// A C integer literal as the SOAP readers take it: at most the first 128 characters, leading
// white space and a sign allowed, "0x" hexadecimal and a leading "0" octal ("010" is 8),
// trailing characters ignored, no digits giving 0, values beyond 64 bits clamped. A 32-bit
// integer when the value fits, else a 64-bit one.
qk::Value QD_makeIntValueFromString(std::string_view text);
// A decimal integer as XML-RPC writes it ("010" is 10): white space around it and a sign
// allowed, nothing else. A 32-bit integer when the value fits, else a 64-bit one; nullopt for
// text that is not an integer (the empty text included) or lies beyond 64 bits.
std::optional<qk::Value> QD_makeDecimalIntValueFromString(std::string_view text);

// The integer under the key when it is exactly a 32-bit integer, else the default.
int32_t QD_getDictNumber(const qk::Dictionary& dictionary, std::string_view key, int32_t defaultValue);
