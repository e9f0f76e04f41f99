// The old-style text form of property lists, read and written.
#include "platform/PropertyList.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "QuindleKit/Date.h"
#include "platform/Format.h"
#include "platform/PropertyListDetail.h"
#include "platform/UTF8.h"

namespace qk {

namespace {

using namespace plist;

// ---- old-style text form: reading ---------------------------------------------------------

class OpenStepReader {
public:
    // Keeps only a view of the text, so the characters must outlive the reader. The values it
    // returns own their strings and bytes.
    explicit OpenStepReader(std::string_view text) : s_(text) {}

    // Reads exactly one value and then accepts nothing but white space and comments up to the end.
    // Each step runs only while no error is recorded, so the first failure decides the message.
    std::optional<Value> parse(std::string* error) {
        skipSpace();
        std::optional<Value> v;
        if (ok()) v = value(0);
        if (ok()) {
            skipSpace();
            if (pos_ < s_.size()) fail("text after the property list");
        }
        // pos_ is where reading stopped, counted in bytes from 0. It is not always the first byte
        // of the problem: an unterminated comment reports its opening slash, but a bad character
        // in data has already been consumed, so the offset is one past it.
        if (!ok()) {
            setError(error, format("old-style property list, at offset %llu: %@",
                                   static_cast<unsigned long long>(pos_), error_));
            return std::nullopt;
        }
        return v;
    }

private:
    bool ok() const { return error_.empty(); }
    // Keeps the first reason and ignores later ones, so a caller may report a vaguer error after a
    // callee has failed without hiding the precise one. The reason must not be empty, because ok()
    // takes an empty error_ as success.
    void fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
    }

    // Skips white space and both comment styles. It can fail, on an unclosed block comment, and
    // leaves pos_ at that comment's start, so callers check ok() before they look at the next
    // character.
    void skipSpace() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
                size_t close = s_.find("*/", pos_ + 2);
                if (close == std::string_view::npos) return fail("unterminated comment");
                pos_ = close + 2;
            } else {
                return;
            }
        }
    }

    static bool isBareChar(char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return std::isalnum(u) || c == '_' || c == '$' || c == '/' || c == ':' || c == '.' || c == '-' || c == '+';
    }

    // Picks the reader for the next value by its first character. The depth is 0 for the outermost
    // value and grows by one for each enclosing container; checking it here bounds the recursion
    // through dictionary() and array().
    std::optional<Value> value(size_t depth) {
        if (depth >= kPropertyListMaxDepth) {
            fail("property list nested too deeply");
            return std::nullopt;
        }
        skipSpace();
        if (!ok()) return std::nullopt;
        if (pos_ >= s_.size()) {
            fail("unexpected end of text");
            return std::nullopt;
        }
        char c = s_[pos_];
        if (c == '{') return dictionary(depth);
        if (c == '(') return array(depth);
        if (c == '<') return data();
        if (c == '"' || c == '\'') {
            if (auto s = quotedString()) return Value(std::move(*s));
            return std::nullopt;
        }
        if (isBareChar(c)) {
            size_t start = pos_;
            while (pos_ < s_.size() && isBareChar(s_[pos_])) ++pos_;
            // Bare words become strings, whatever they look like: 12 gives the string "12" and YES
            // the string "YES". This form yields only strings, data, arrays and dictionaries.
            return Value(std::string(s_.substr(start, pos_ - start)));
        }
        fail(format("unexpected character '%c'", c));
        return std::nullopt;
    }

    // Reads a quoted or bare string, the two forms a key may take. If skipSpace() has already
    // failed, the fail() call here changes nothing, as the earlier reason stays.
    std::optional<std::string> key() {
        skipSpace();
        if (!ok() || pos_ >= s_.size()) {
            fail("unexpected end of text");
            return std::nullopt;
        }
        char c = s_[pos_];
        if (c == '"' || c == '\'') return quotedString();
        if (isBareChar(c)) {
            size_t start = pos_;
            while (pos_ < s_.size() && isBareChar(s_[pos_])) ++pos_;
            return std::string(s_.substr(start, pos_ - start));
        }
        fail("a dictionary key must be a string");
        return std::nullopt;
    }

    // Called with pos_ on the opening brace. Each round reads one whole "key = value;" entry, and
    // the closing brace is looked for only where a key could start.
    std::optional<Value> dictionary(size_t depth) {
        ++pos_;  // {
        Dictionary d;
        while (true) {
            skipSpace();
            if (!ok()) return std::nullopt;
            if (pos_ >= s_.size()) {
                fail("unterminated dictionary");
                return std::nullopt;
            }
            if (s_[pos_] == '}') {
                ++pos_;
                return Value(std::move(d));
            }
            auto k = key();
            if (!k) return std::nullopt;
            skipSpace();
            if (!ok()) return std::nullopt;
            // The bounds test comes first because the text may end right after the key.
            if (pos_ >= s_.size() || s_[pos_] != '=') {
                fail("expected '=' after a key");
                return std::nullopt;
            }
            ++pos_;
            auto v = value(depth + 1);
            if (!v) return std::nullopt;
            skipSpace();
            if (!ok()) return std::nullopt;
            // The semicolon ends an entry rather than separating two, so the last one needs it as
            // well: {a = 1;} reads, {a = 1} fails.
            if (pos_ >= s_.size() || s_[pos_] != ';') {
                fail("expected ';' after a value");
                return std::nullopt;
            }
            ++pos_;
            // The entry is stored only once its semicolon has been seen. A repeated key is not
            // rejected; it simply reaches set() again.
            d.set(std::move(*k), std::move(*v));
        }
    }

    // Called with pos_ on the opening parenthesis. Commas separate items, and one may also follow
    // the last.
    std::optional<Value> array(size_t depth) {
        ++pos_;  // (
        Array a;
        while (true) {
            skipSpace();
            if (!ok()) return std::nullopt;
            if (pos_ >= s_.size()) {
                fail("unterminated array");
                return std::nullopt;
            }
            if (s_[pos_] == ')') {
                ++pos_;
                return Value(std::move(a));
            }
            auto v = value(depth + 1);
            if (!v) return std::nullopt;
            a.push_back(std::move(*v));
            skipSpace();
            if (!ok()) return std::nullopt;
            // After a comma the loop looks for ')' before it reads a value. So (a, b,) gives two
            // items, while (a,,b) fails because no value starts with a comma.
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
            } else if (pos_ >= s_.size() || s_[pos_] != ')') {
                fail("expected ',' or ')' in an array");
                return std::nullopt;
            }
        }
    }

    // Called with pos_ on '<'. Collects hexadecimal digits two by two; white space may stand
    // anywhere, even inside a pair, so <0f a 1> gives the bytes 0f and a1. Comments are not
    // recognized here, and <> gives empty data.
    std::optional<Value> data() {
        ++pos_;  // <
        std::vector<uint8_t> bytes;
        // The first digit of an unfinished pair, or -1 when the next digit starts a new byte. Zero
        // cannot mark "none", since it is a valid digit.
        int high = -1;
        while (pos_ < s_.size() && s_[pos_] != '>') {
            unsigned char c = static_cast<unsigned char>(s_[pos_++]);
            if (std::isspace(c)) continue;
            if (!std::isxdigit(c)) {
                fail("bad character in data");
                return std::nullopt;
            }
            int d = std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10);
            if (high < 0) {
                high = d;
            } else {
                // For "4f" high is 4 and d is 15, giving 4 << 4 | 15 = 0x4f.
                bytes.push_back(static_cast<uint8_t>(high << 4 | d));
                high = -1;
            }
        }
        if (pos_ >= s_.size()) {
            fail("unterminated data");
            return std::nullopt;
        }
        ++pos_;  // >
        // A digit left without a partner, as in <abc>, is an error; it is neither padded nor
        // dropped.
        if (high >= 0) {
            fail("odd number of hexadecimal digits in data");
            return std::nullopt;
        }
        return Value(Data(std::move(bytes)));
    }

    // Called with pos_ on the opening quote, which may be single or double. Only the same
    // character closes the string, so the other kind can stand inside unescaped. Line breaks and
    // bytes above 0x7F are copied as they come, with no UTF-8 check.
    std::optional<std::string> quotedString() {
        char quote = s_[pos_++];
        std::string out;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == quote) return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the very last character has nothing to escape, so the string counts
            // as unterminated.
            if (pos_ >= s_.size()) break;
            char e = s_[pos_++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'v': out += '\v'; break;
                case 'U': {
                    uint32_t cp = 0;
                    int n = 0;
                    // Takes one to four digits and stops at the first other character: \U41g gives
                    // "A" followed by "g".
                    while (n < 4 && pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) {
                        char h = s_[pos_++];
                        cp = cp * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(h))
                                                                 ? h - '0'
                                                                 : std::tolower(static_cast<unsigned char>(h)) - 'a' + 10);
                        ++n;
                    }
                    // A surrogate pair spelled as two escapes.
                    if (cp >= 0xD800 && cp <= 0xDBFF && pos_ + 6 <= s_.size() && s_[pos_] == '\\' &&
                        s_[pos_ + 1] == 'U') {
                        uint32_t low = 0;
                        bool good = true;
                        // Looks ahead without moving pos_. The pos_ + 6 test above covers the
                        // backslash, the U and the four digits read here.
                        for (size_t i = 0; i < 4; ++i) {
                            char h = s_[pos_ + 2 + i];
                            if (!std::isxdigit(static_cast<unsigned char>(h))) good = false;
                            else
                                low = low * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(h))
                                                                           ? h - '0'
                                                                           : std::tolower(static_cast<unsigned char>(h)) -
                                                                                 'a' + 10);
                        }
                        // \UD83D\UDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If the
                        // second escape is no low surrogate, pos_ stays before it and the main
                        // loop reads it as an escape of its own.
                        if (good && low >= 0xDC00 && low <= 0xDFFF) {
                            pos_ += 6;
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                    }
                    // A \U without digits and a surrogate without its partner both become the
                    // replacement character U+FFFD, so appendUTF8 is not handed half a pair.
                    if (n == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
                    appendUTF8(out, cp);
                    break;
                }
                default:
                    if (e >= '0' && e <= '7') {
                        uint32_t v = static_cast<uint32_t>(e - '0');
                        // One to three octal digits make one raw byte, not a code point: \101
                        // gives "A", and \777 is 511, cut to 0xFF. A string read this way need not
                        // be valid UTF-8.
                        for (int n = 1; n < 3 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++n)
                            v = v * 8 + static_cast<uint32_t>(s_[pos_++] - '0');
                        out += static_cast<char>(v & 0xFF);
                    } else {
                        out += e;  // \" \\ \' and anything else stand for themselves
                    }
            }
        }
        fail("unterminated string");
        return std::nullopt;
    }

    std::string_view s_;
    size_t pos_ = 0;
    std::string error_;
};


// Appends the text of v to out, recursing into containers, and stops at the first value it cannot
// write. After a failure out still holds the part already written, so the caller must discard it.
// The depth limit is counted as in OpenStepReader::value().
bool writeOpenStep(const Value& v, size_t depth, std::string& out, std::string* error) {
    if (depth >= kPropertyListMaxDepth) {
        setError(error, "property list nested too deeply");
        return false;
    }
    std::string indent(depth * 4, ' ');
    switch (v.kind()) {
        // Booleans and numbers go out as bare words and dates as quoted text, so OpenStepReader
        // reads all of them back as strings.
        case Value::Kind::Bool: out += v.asBool() ? "YES" : "NO"; return true;
        case Value::Kind::Int32:
        case Value::Kind::Int64: out += format("%lld", static_cast<long long>(*v.integerIf())); return true;
        case Value::Kind::Double: out += realText(v.asDouble()); return true;
        case Value::Kind::String: out += oldStyleTextQuoted(v.asString()); return true;
        case Value::Kind::Date: out += oldStyleTextQuoted(v.asDate().iso8601()); return true;
        case Value::Kind::Data: {
            const Data& d = v.asData();
            out += "<";
            for (uint64_t i = 0; i < d.length(); ++i) {
                // A space goes before every fourth byte except the first: the five bytes 1 to 5
                // come out as <01020304 05>.
                if (i && i % 4 == 0) out += ' ';
                out += format("%02x", static_cast<unsigned>(d.bytes()[i]));
            }
            out += ">";
            return true;
        }
        case Value::Kind::Array: {
            const Array& a = v.asArray();
            out += "(";
            for (size_t i = 0; i < a.size(); ++i) {
                // The separator is written before an item, so no comma follows the last one. Items
                // stand four spaces deeper than this array's own indent, which is where the
                // closing bracket of a nested item will line up.
                out += i ? ",\n" : "\n";
                out += indent + "    ";
                if (!writeOpenStep(a[i], depth + 1, out, error)) return false;
            }
            out += a.empty() ? ")" : "\n" + indent + ")";
            return true;
        }
        case Value::Kind::Dictionary: {
            const Dictionary& d = v.asDictionary();
            out += "{";
            for (const auto& [key, item] : d) {
                out += "\n" + indent + "    " + oldStyleTextQuoted(key) + " = ";
                if (!writeOpenStep(item, depth + 1, out, error)) return false;
                out += ";";
            }
            // An empty dictionary stays on one line as {}; otherwise the closing brace goes on its
            // own line at this value's indent.
            out += d.empty() ? "}" : "\n" + indent + "}";
            return true;
        }
        case Value::Kind::Null:
        case Value::Kind::Object: break;
    }
    // Null and Object have no text in this form. One of them anywhere in the tree fails the whole
    // write.
    setError(error, format("a %s value cannot be written in a property list", Value::kindName(v.kind())));
    return false;
}


}  // namespace

std::optional<Value> propertyListFromOpenStepString(std::string_view text, std::string* error) {
    return OpenStepReader(text).parse(error);
}

// The outermost value has depth 0. Text written before a failure is dropped with the local string,
// so the caller gets the complete form or nothing.
std::optional<std::string> propertyListOpenStepString(const Value& value, std::string* error) {
    std::string out;
    if (!writeOpenStep(value, 0, out, error)) return std::nullopt;
    return out;
}

}  // namespace qk
