#include "platform/PropertyList.h"

#include <expat.h>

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

#include "platform/Date.h"
#include "platform/Format.h"
#include "platform/UTF8.h"
#include "platform/XMLEscape.h"

namespace qk {

namespace {

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// ---- shared text helpers ------------------------------------------------------------------

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUTF8(const std::vector<uint16_t>& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUTF8(out, 0xFFFD);
        } else {
            appendUTF8(out, u);
        }
    }
    return out;
}

int base64Digit(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 with whitespace anywhere; padding optional.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (unsigned char c : text) {
        if (std::isspace(c)) continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        int d = base64Digit(c);
        if (d < 0 || padding) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string base64Encode(const uint8_t* bytes, size_t length) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < length; i += 3) {
        uint32_t n = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < length) n |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < length) n |= bytes[i + 2];
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < length ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < length ? digits[n & 63] : '=';
    }
    return out;
}

Value integerValue(int64_t n) {
    if (n >= INT32_MIN && n <= INT32_MAX) return Value::int32(static_cast<int32_t>(n));
    return Value::int64(n);
}

std::optional<int64_t> parseInteger(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    std::string s(text);
    if (s.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long n;
    int base = 10;
    const char* start = s.c_str();
    bool negative = false;
    if (*start == '-' || *start == '+') {
        negative = *start == '-';
        ++start;
    }
    if (start[0] == '0' && (start[1] == 'x' || start[1] == 'X')) {
        base = 16;
        start += 2;
    }
    if (!std::isxdigit(static_cast<unsigned char>(*start))) return std::nullopt;
    unsigned long long u = std::strtoull(start, &end, base);
    if (errno == ERANGE || *end != '\0') return std::nullopt;
    if (negative) {
        if (u > static_cast<unsigned long long>(INT64_MAX) + 1) return std::nullopt;
        n = u == static_cast<unsigned long long>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<long long>(u);
    } else {
        if (u > static_cast<unsigned long long>(INT64_MAX)) return std::nullopt;
        n = static_cast<long long>(u);
    }
    return n;
}

std::optional<double> parseReal(std::string_view text) {
    std::string s(text);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t first = 0;
    while (first < s.size() && std::isspace(static_cast<unsigned char>(s[first]))) ++first;
    s = s.substr(first);
    if (s.empty()) return std::nullopt;
    if (s == "nan") return NAN;
    if (s == "inf" || s == "+infinity" || s == "infinity") return INFINITY;
    if (s == "-inf" || s == "-infinity") return -INFINITY;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (*end != '\0') return std::nullopt;
    return d;
}

// ---- XML form: reading --------------------------------------------------------------------

class XMLReader {
public:
    std::optional<Value> parse(std::string_view bytes, std::string* error) {
        XML_Parser parser = XML_ParserCreate("UTF-8");
        if (!parser) {
            setError(error, "cannot create an XML parser");
            return std::nullopt;
        }
        parser_ = parser;
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &XMLReader::start, &XMLReader::end);
        XML_SetCharacterDataHandler(parser, &XMLReader::text);
        bool ok = true;
        const char* p = bytes.data();
        size_t left = bytes.size();
        do {
            int piece = left > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
            left -= static_cast<size_t>(piece);
            if (XML_Parse(parser, p, piece, left == 0) != XML_STATUS_OK) {
                ok = false;
                break;
            }
            p += piece;
        } while (left > 0);
        if (!ok && error_.empty())
            error_ = format("XML error at line %lu: %s", static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                            XML_ErrorString(XML_GetErrorCode(parser)));
        XML_ParserFree(parser);
        if (ok && error_.empty() && !result_) error_ = "the document holds no property list";
        if (!error_.empty()) {
            setError(error, error_);
            return std::nullopt;
        }
        return result_;
    }

private:
    struct Frame {
        std::string element;
        Value container;  // dict or array
        std::optional<std::string> key;
        bool expectingKeyText = false;
    };

    static void start(void* user, const XML_Char* name, const XML_Char**) {
        auto* self = static_cast<XMLReader*>(user);
        try {
            self->onStart(name);
        } catch (const std::exception& e) {
            self->fail(e.what());
        }
    }
    static void end(void* user, const XML_Char* name) {
        auto* self = static_cast<XMLReader*>(user);
        try {
            self->onEnd(name);
        } catch (const std::exception& e) {
            self->fail(e.what());
        }
    }
    static void text(void* user, const XML_Char* s, int len) {
        auto* self = static_cast<XMLReader*>(user);
        if (self->collecting_) self->text_.append(s, static_cast<size_t>(len));
    }

    void fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
        XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
    }

    static bool isLeaf(const std::string& n) {
        return n == "string" || n == "integer" || n == "real" || n == "date" || n == "data" || n == "key" ||
               n == "true" || n == "false";
    }

    void onStart(const std::string& name) {
        if (!error_.empty()) return;
        if (collecting_) return fail(format("element <%@> inside <%@>", name, leaf_));
        if (name == "plist") {
            if (sawPlist_ || !frames_.empty() || result_) return fail("misplaced <plist>");
            sawPlist_ = true;
            return;
        }
        if (frames_.size() >= kPropertyListMaxDepth) return fail("property list nested too deeply");
        if (!frames_.empty()) {
            Frame& top = frames_.back();
            bool wantKey = top.element == "dict" && !top.key;
            if (wantKey != (name == "key")) return fail(format("unexpected <%@> in <%@>", name, top.element));
        } else if (result_) {
            return fail("more than one top-level value");
        } else if (name == "key") {
            return fail("<key> outside a dictionary");
        }
        if (name == "dict" || name == "array") {
            Frame f;
            f.element = name;
            f.container = name == "dict" ? Value(Dictionary()) : Value(Array());
            frames_.push_back(std::move(f));
            return;
        }
        if (!isLeaf(name)) return fail(format("unknown element <%@>", name));
        collecting_ = true;
        leaf_ = name;
        text_.clear();
    }

    void onEnd(const std::string& name) {
        if (!error_.empty()) return;
        if (name == "plist") return;
        if (collecting_) {
            collecting_ = false;
            if (leaf_ == "key") {
                frames_.back().key = std::move(text_);
                text_.clear();
                return;
            }
            std::optional<Value> v = leafValue();
            if (!v) return;
            return deliver(std::move(*v));
        }
        if (frames_.empty()) return fail("unbalanced document");
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        if (f.key) return fail(format("key \"%@\" without a value", *f.key));
        deliver(std::move(f.container));
    }

    std::optional<Value> leafValue() {
        if (leaf_ == "string") return Value(std::move(text_));
        if (leaf_ == "true") return Value(true);
        if (leaf_ == "false") return Value(false);
        if (leaf_ == "integer") {
            if (auto n = parseInteger(text_)) return integerValue(*n);
            fail(format("bad integer \"%@\"", text_));
            return std::nullopt;
        }
        if (leaf_ == "real") {
            if (auto d = parseReal(text_)) return Value(*d);
            fail(format("bad real \"%@\"", text_));
            return std::nullopt;
        }
        if (leaf_ == "date") {
            std::string t = text_;
            while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
            if (auto d = Date::parseISO8601(t)) return Value(*d);
            fail(format("bad date \"%@\"", text_));
            return std::nullopt;
        }
        if (leaf_ == "data") {
            if (auto bytes = base64Decode(text_)) return Value(Data(std::move(*bytes)));
            fail("bad base64 data");
            return std::nullopt;
        }
        fail("unknown element");
        return std::nullopt;
    }

    void deliver(Value v) {
        if (frames_.empty()) {
            result_ = std::move(v);
            return;
        }
        Frame& top = frames_.back();
        if (top.element == "array") {
            top.container.asMutableArray().push_back(std::move(v));
        } else {
            top.container.asMutableDictionary().set(std::move(*top.key), std::move(v));
            top.key.reset();
        }
    }

    void* parser_ = nullptr;
    std::vector<Frame> frames_;
    std::optional<Value> result_;
    std::string error_;
    bool sawPlist_ = false;
    bool collecting_ = false;
    std::string leaf_;
    std::string text_;
};

// ---- old-style text form: reading ---------------------------------------------------------

class OpenStepReader {
public:
    explicit OpenStepReader(std::string_view text) : s_(text) {}

    std::optional<Value> parse(std::string* error) {
        skipSpace();
        std::optional<Value> v;
        if (ok()) v = value(0);
        if (ok()) {
            skipSpace();
            if (pos_ < s_.size()) fail("text after the property list");
        }
        if (!ok()) {
            setError(error, format("old-style property list, at offset %llu: %@",
                                   static_cast<unsigned long long>(pos_), error_));
            return std::nullopt;
        }
        return v;
    }

private:
    bool ok() const { return error_.empty(); }
    void fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
    }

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
            return Value(std::string(s_.substr(start, pos_ - start)));
        }
        fail(format("unexpected character '%c'", c));
        return std::nullopt;
    }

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
            if (pos_ >= s_.size() || s_[pos_] != '=') {
                fail("expected '=' after a key");
                return std::nullopt;
            }
            ++pos_;
            auto v = value(depth + 1);
            if (!v) return std::nullopt;
            skipSpace();
            if (!ok()) return std::nullopt;
            if (pos_ >= s_.size() || s_[pos_] != ';') {
                fail("expected ';' after a value");
                return std::nullopt;
            }
            ++pos_;
            d.set(std::move(*k), std::move(*v));
        }
    }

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
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
            } else if (pos_ >= s_.size() || s_[pos_] != ')') {
                fail("expected ',' or ')' in an array");
                return std::nullopt;
            }
        }
    }

    std::optional<Value> data() {
        ++pos_;  // <
        std::vector<uint8_t> bytes;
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
                bytes.push_back(static_cast<uint8_t>(high << 4 | d));
                high = -1;
            }
        }
        if (pos_ >= s_.size()) {
            fail("unterminated data");
            return std::nullopt;
        }
        ++pos_;  // >
        if (high >= 0) {
            fail("odd number of hexadecimal digits in data");
            return std::nullopt;
        }
        return Value(Data(std::move(bytes)));
    }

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
                        for (size_t i = 0; i < 4; ++i) {
                            char h = s_[pos_ + 2 + i];
                            if (!std::isxdigit(static_cast<unsigned char>(h))) good = false;
                            else
                                low = low * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(h))
                                                                           ? h - '0'
                                                                           : std::tolower(static_cast<unsigned char>(h)) -
                                                                                 'a' + 10);
                        }
                        if (good && low >= 0xDC00 && low <= 0xDFFF) {
                            pos_ += 6;
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                    }
                    if (n == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
                    appendUTF8(out, cp);
                    break;
                }
                default:
                    if (e >= '0' && e <= '7') {
                        uint32_t v = static_cast<uint32_t>(e - '0');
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

// ---- binary form: reading -----------------------------------------------------------------

class BinaryReader {
public:
    explicit BinaryReader(std::string_view bytes) : b_(reinterpret_cast<const uint8_t*>(bytes.data())), n_(bytes.size()) {}

    std::optional<Value> parse(std::string* error) {
        auto v = run();
        if (!v) setError(error, "binary property list: " + error_);
        return v;
    }

private:
    // Shared references can make a small file stand for a huge tree; past this many values
    // the file is refused.
    static constexpr uint64_t kMaxValues = 1u << 22;

    std::optional<Value> run() {
        if (n_ < 8 + 32 || std::memcmp(b_, "bplist00", 8) != 0) return failed("not a binary property list");
        const uint8_t* t = b_ + n_ - 32;
        offsetSize_ = t[6];
        refSize_ = t[7];
        numObjects_ = be(t + 8, 8);
        uint64_t top = be(t + 16, 8);
        offsetTable_ = be(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return failed("bad trailer sizes");
        uint64_t tableEnd = n_ - 32;
        if (numObjects_ == 0 || top >= numObjects_ || offsetTable_ < 8 || offsetTable_ > tableEnd ||
            numObjects_ > (tableEnd - offsetTable_) / offsetSize_)
            return failed("bad trailer");
        onPath_.assign(numObjects_, false);
        return object(top, 0);
    }

    std::nullopt_t failed(std::string why) {
        if (error_.empty()) error_ = std::move(why);
        return std::nullopt;
    }

    static uint64_t be(const uint8_t* p, size_t len) {
        uint64_t v = 0;
        for (size_t i = 0; i < len; ++i) v = v << 8 | p[i];
        return v;
    }

    // Reads len bytes at off, within the object area (before the offset table).
    bool have(uint64_t off, uint64_t len) const { return off <= offsetTable_ && len <= offsetTable_ - off; }

    std::optional<uint64_t> offsetOf(uint64_t ref) {
        if (ref >= numObjects_) return std::nullopt;
        uint64_t off = be(b_ + offsetTable_ + ref * offsetSize_, offsetSize_);
        if (off < 8 || off >= offsetTable_) return std::nullopt;
        return off;
    }

    // The count of a container, string or data: the low nibble, or an integer object after it.
    bool count(uint64_t& off, uint8_t marker, uint64_t& out) {
        uint8_t low = marker & 0x0F;
        if (low != 0x0F) {
            out = low;
            return true;
        }
        if (!have(off, 1)) return false;
        uint8_t m = b_[off++];
        if ((m & 0xF0) != 0x10) return false;
        uint64_t len = uint64_t(1) << (m & 0x0F);
        if (len > 8 || !have(off, len)) return false;
        out = be(b_ + off, len);
        off += len;
        return true;
    }

    std::optional<Value> object(uint64_t ref, size_t depth) {
        if (depth >= kPropertyListMaxDepth) return failed("nested too deeply");
        if (++values_ > kMaxValues) return failed("too many values");
        auto start = offsetOf(ref);
        if (!start) return failed("bad object reference");
        if (onPath_[ref]) return failed("a container holds itself");
        uint64_t off = *start;
        uint8_t marker = b_[off++];
        uint8_t kind = marker >> 4;
        switch (kind) {
            case 0x0:
                if (marker == 0x08) return Value(false);
                if (marker == 0x09) return Value(true);
                return failed("unsupported simple object");
            case 0x1: {
                uint64_t len = uint64_t(1) << (marker & 0x0F);
                if (len > 16 || !have(off, len)) return failed("bad integer");
                if (len == 16) {
                    // 128-bit integers hold values beyond 64 bits only when the high half is set.
                    uint64_t high = be(b_ + off, 8), low = be(b_ + off + 8, 8);
                    if (high != 0 && !(high == ~uint64_t(0) && (low >> 63))) return failed("integer too large");
                    return integerValue(static_cast<int64_t>(low));
                }
                uint64_t v = be(b_ + off, len);
                // Integers of 1, 2 and 4 bytes are unsigned; 8 bytes are signed.
                return integerValue(static_cast<int64_t>(v));
            }
            case 0x2: {
                uint64_t len = uint64_t(1) << (marker & 0x0F);
                if (len == 4 && have(off, 4)) {
                    uint32_t bits = static_cast<uint32_t>(be(b_ + off, 4));
                    float f;
                    std::memcpy(&f, &bits, 4);
                    return Value(static_cast<double>(f));
                }
                if (len == 8 && have(off, 8)) {
                    uint64_t bits = be(b_ + off, 8);
                    double d;
                    std::memcpy(&d, &bits, 8);
                    return Value(d);
                }
                return failed("bad real");
            }
            case 0x3: {
                if (marker != 0x33 || !have(off, 8)) return failed("bad date");
                uint64_t bits = be(b_ + off, 8);
                double d;
                std::memcpy(&d, &bits, 8);
                return Value(Date(d));
            }
            case 0x4: {
                uint64_t len;
                if (!count(off, marker, len) || !have(off, len)) return failed("bad data");
                return Value(Data(b_ + off, static_cast<size_t>(len)));
            }
            case 0x5: {
                uint64_t len;
                if (!count(off, marker, len) || !have(off, len)) return failed("bad string");
                // ASCII by the format; other bytes are taken as Latin-1.
                std::string s;
                for (uint64_t i = 0; i < len; ++i) appendUTF8(s, b_[off + i]);
                return Value(std::move(s));
            }
            case 0x6: {
                uint64_t len;
                if (!count(off, marker, len) || len > offsetTable_ / 2 || !have(off, len * 2))
                    return failed("bad string");
                std::vector<uint16_t> units(static_cast<size_t>(len));
                for (uint64_t i = 0; i < len; ++i) units[i] = static_cast<uint16_t>(be(b_ + off + 2 * i, 2));
                return Value(utf16ToUTF8(units));
            }
            case 0x8: {
                uint64_t len = (marker & 0x0F) + 1u;
                if (!have(off, len)) return failed("bad uid");
                return Value(Dictionary{{"CF$UID", integerValue(static_cast<int64_t>(be(b_ + off, len)))}});
            }
            case 0xA:
            case 0xD: {
                uint64_t len;
                if (!count(off, marker, len)) return failed("bad container");
                uint64_t refs = kind == 0xD ? len * 2 : len;
                if (len > offsetTable_ || !have(off, refs * refSize_)) return failed("bad container");
                onPath_[ref] = true;
                std::optional<Value> result;
                if (kind == 0xA) {
                    Array a;
                    a.reserve(static_cast<size_t>(len));
                    for (uint64_t i = 0; i < len; ++i) {
                        auto v = object(be(b_ + off + i * refSize_, refSize_), depth + 1);
                        if (!v) return std::nullopt;
                        a.push_back(std::move(*v));
                    }
                    result = Value(std::move(a));
                } else {
                    Dictionary d;
                    for (uint64_t i = 0; i < len; ++i) {
                        auto k = object(be(b_ + off + i * refSize_, refSize_), depth + 1);
                        if (!k) return std::nullopt;
                        if (!k->isString()) return failed("a dictionary key is not a string");
                        auto v = object(be(b_ + off + (len + i) * refSize_, refSize_), depth + 1);
                        if (!v) return std::nullopt;
                        d.set(k->asString(), std::move(*v));
                    }
                    result = Value(std::move(d));
                }
                onPath_[ref] = false;
                return result;
            }
            default:
                return failed(format("unsupported object type 0x%x", static_cast<unsigned>(marker)));
        }
    }

    const uint8_t* b_;
    uint64_t n_;
    uint64_t offsetSize_ = 0, refSize_ = 0, numObjects_ = 0, offsetTable_ = 0;
    uint64_t values_ = 0;
    std::vector<bool> onPath_;
    std::string error_;
};

// ---- writers --------------------------------------------------------------------------------

// Quotes stay as they are: stored property lists keep their exact form.
std::string xmlEscape(std::string_view text) { return escapeXML(text, XMLQuotes::None); }

std::string realText(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    // The shortest text that reads back to the same double.
    for (int precision = 1; precision < 17; ++precision) {
        char shorter[64];
        std::snprintf(shorter, sizeof shorter, "%.*g", precision, d);
        if (std::strtod(shorter, nullptr) == d) {
            std::snprintf(buf, sizeof buf, "%s", shorter);
            break;
        }
    }
    std::string s = buf;
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

bool writeXML(const Value& v, size_t depth, std::string& out, std::string* error) {
    if (depth >= kPropertyListMaxDepth) {
        setError(error, "property list nested too deeply");
        return false;
    }
    std::string indent(depth, '\t');
    switch (v.kind()) {
        case Value::Kind::Bool: out += indent + (v.asBool() ? "<true/>\n" : "<false/>\n"); return true;
        case Value::Kind::Int32:
        case Value::Kind::Int64: out += indent + format("<integer>%lld</integer>\n", static_cast<long long>(*v.integerIf())); return true;
        case Value::Kind::Double: out += indent + "<real>" + realText(v.asDouble()) + "</real>\n"; return true;
        case Value::Kind::String: out += indent + "<string>" + xmlEscape(v.asString()) + "</string>\n"; return true;
        case Value::Kind::Date: out += indent + "<date>" + v.asDate().iso8601() + "</date>\n"; return true;
        case Value::Kind::Data: {
            const Data& d = v.asData();
            std::string b64 = base64Encode(d.bytes(), static_cast<size_t>(d.length()));
            out += indent + "<data>\n";
            for (size_t i = 0; i < b64.size(); i += 68) out += indent + b64.substr(i, 68) + "\n";
            out += indent + "</data>\n";
            return true;
        }
        case Value::Kind::Array: {
            const Array& a = v.asArray();
            if (a.empty()) {
                out += indent + "<array/>\n";
                return true;
            }
            out += indent + "<array>\n";
            for (const auto& item : a)
                if (!writeXML(item, depth + 1, out, error)) return false;
            out += indent + "</array>\n";
            return true;
        }
        case Value::Kind::Dictionary: {
            const Dictionary& d = v.asDictionary();
            if (d.empty()) {
                out += indent + "<dict/>\n";
                return true;
            }
            out += indent + "<dict>\n";
            for (const auto& [key, item] : d) {
                out += indent + "\t<key>" + xmlEscape(key) + "</key>\n";
                if (!writeXML(item, depth + 1, out, error)) return false;
            }
            out += indent + "</dict>\n";
            return true;
        }
        case Value::Kind::Null:
        case Value::Kind::Object: break;
    }
    setError(error, format("a %s value cannot be written in a property list", Value::kindName(v.kind())));
    return false;
}

bool isBareWord(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '_' || c == '$' || c == '/' || c == ':' || c == '.' || c == '-')) return false;
    }
    return true;
}

std::string openStepQuoted(std::string_view s) {
    if (isBareWord(s)) return std::string(s);
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += format("\\%03o", static_cast<unsigned>(c));
                else out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool writeOpenStep(const Value& v, size_t depth, std::string& out, std::string* error) {
    if (depth >= kPropertyListMaxDepth) {
        setError(error, "property list nested too deeply");
        return false;
    }
    std::string indent(depth * 4, ' ');
    switch (v.kind()) {
        case Value::Kind::Bool: out += v.asBool() ? "YES" : "NO"; return true;
        case Value::Kind::Int32:
        case Value::Kind::Int64: out += format("%lld", static_cast<long long>(*v.integerIf())); return true;
        case Value::Kind::Double: out += realText(v.asDouble()); return true;
        case Value::Kind::String: out += openStepQuoted(v.asString()); return true;
        case Value::Kind::Date: out += openStepQuoted(v.asDate().iso8601()); return true;
        case Value::Kind::Data: {
            const Data& d = v.asData();
            out += "<";
            for (uint64_t i = 0; i < d.length(); ++i) {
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
                out += "\n" + indent + "    " + openStepQuoted(key) + " = ";
                if (!writeOpenStep(item, depth + 1, out, error)) return false;
                out += ";";
            }
            out += d.empty() ? "}" : "\n" + indent + "}";
            return true;
        }
        case Value::Kind::Null:
        case Value::Kind::Object: break;
    }
    setError(error, format("a %s value cannot be written in a property list", Value::kindName(v.kind())));
    return false;
}

}  // namespace

std::optional<Value> propertyListFromXMLData(std::string_view bytes, std::string* error) {
    return XMLReader().parse(bytes, error);
}

std::optional<Value> propertyListFromOpenStepString(std::string_view text, std::string* error) {
    return OpenStepReader(text).parse(error);
}

std::optional<Value> propertyListFromBinaryData(std::string_view bytes, std::string* error) {
    return BinaryReader(bytes).parse(error);
}

std::optional<Value> propertyListFromData(const Data& data, std::string* error, PropertyListFormat* format) {
    std::string_view bytes = data.view();
    if (bytes.size() >= 8 && bytes.substr(0, 8) == "bplist00") {
        if (format) *format = PropertyListFormat::Binary;
        return propertyListFromBinaryData(bytes, error);
    }
    // A UTF-8 byte-order mark may stand before either text form.
    std::string_view text = bytes;
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    size_t first = 0;
    while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    bool xml = false;
    if (text.substr(first, 1) == "<") {
        // "<0fbd 77>" is old-style data; anything else that opens with "<" is XML.
        size_t i = first + 1;
        while (i < text.size() && (std::isxdigit(static_cast<unsigned char>(text[i])) ||
                                   std::isspace(static_cast<unsigned char>(text[i]))))
            ++i;
        xml = i >= text.size() || text[i] != '>';
    }
    if (xml) {
        if (format) *format = PropertyListFormat::XML;
        return propertyListFromXMLData(bytes, error);
    }
    if (format) *format = PropertyListFormat::OpenStep;
    return propertyListFromOpenStepString(text, error);
}

std::optional<std::string> propertyListXMLString(const Value& value, std::string* error) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    if (!writeXML(value, 0, out, error)) return std::nullopt;
    out += "</plist>\n";
    return out;
}

std::optional<std::string> propertyListOpenStepString(const Value& value, std::string* error) {
    std::string out;
    if (!writeOpenStep(value, 0, out, error)) return std::nullopt;
    return out;
}

}  // namespace qk
