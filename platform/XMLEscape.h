// Escaping of text for XML element content and attribute values, shared by every writer.
#pragma once

#include <string>
#include <string_view>

namespace qk {

// The quote characters escapeXML replaces besides "&", "<" and ">". The writers differ on
// purpose: stored files and bodies that peers compare byte for byte keep their forms.
enum class XMLQuotes {
    None,                 // element content only
    Double,               // '"' as "&quot;": also safe in double-quoted attribute values
    DoubleAndApostrophe,  // '"' as "&quot;" and '\'' as "&#39;"
};

// One pass over text, so nothing is escaped twice.
std::string escapeXML(std::string_view text, XMLQuotes quotes = XMLQuotes::Double);

}  // namespace qk
