/*
 * Copies text byte by byte into a new string, swapping markup characters for entities; the bytes
 * of multi-byte UTF-8 characters match no case and pass unchanged.
 */
#include "platform/XMLEscape.h"

namespace qk {

std::string escapeXML(std::string_view text, XMLQuotes quotes) {
    std::string out;
    // A lower bound: each replacement is longer than its character.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (quotes == XMLQuotes::None) out += c;
                else out += "&quot;";
                break;
            case '\'':
                if (quotes == XMLQuotes::DoubleAndApostrophe) out += "&#39;";
                else out += c;
                break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace qk
