// Property lists: the XML form (read and write), the old-style text form (read and write)
// and the binary form (read), to and from qk::Value. Containers come back as plain Values,
// which callers may change freely (they are copied on first write).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "QuindleKit/Data.h"
#include "QuindleKit/Value.h"

namespace qk {

enum class PropertyListFormat { XML, OpenStep, Binary };

// Nesting deeper than this, in any form, is refused as malformed.
inline constexpr size_t kPropertyListMaxDepth = 512;

// Reads whichever form the bytes hold. On failure: nullopt, and *error (when given) says why.
std::optional<Value> propertyListFromData(const Data& data, std::string* error = nullptr,
                                          PropertyListFormat* format = nullptr);
std::optional<Value> propertyListFromXMLData(std::string_view bytes, std::string* error = nullptr);
std::optional<Value> propertyListFromOpenStepString(std::string_view text, std::string* error = nullptr);
std::optional<Value> propertyListFromBinaryData(std::string_view bytes, std::string* error = nullptr);

// The XML form of a value, or nullopt when it holds something a property list cannot
// (null, an object, text with a control character other than TAB, LF and CR) or is nested
// too deeply.
std::optional<std::string> propertyListXMLString(const Value& value, std::string* error = nullptr);
// The old-style text form; dates are written as quoted ISO 8601 text (the form has none).
std::optional<std::string> propertyListOpenStepString(const Value& value, std::string* error = nullptr);

}  // namespace qk
