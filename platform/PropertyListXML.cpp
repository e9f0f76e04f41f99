// The XML form of property lists: read on expat, written by hand.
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

#include "QuindleKit/Date.h"
#include "platform/Format.h"
#include "platform/PropertyListDetail.h"
#include "platform/UTF8.h"
#include "platform/XMLEscape.h"

namespace qk {

namespace {

using namespace plist;

// ---- XML form: reading --------------------------------------------------------------------

class XMLReader {
public:
    // Feeds the bytes to expat, whose handlers build the value in frames_ and result_. Those
    // fields are not reset here, so a reader serves for one document. Naming UTF-8 when the parser
    // is created overrides the encoding the document declares.
    std::optional<Value> parse(std::string_view bytes, std::string* error) {
        XML_Parser parser = XML_ParserCreate("UTF-8");
        if (!parser) {
            setError(error, "cannot create an XML parser");
            return std::nullopt;
        }
        // Must be set before XML_Parse runs, because fail() stops the parser through it from
        // inside the handlers.
        parser_ = parser;
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &XMLReader::start, &XMLReader::end);
        XML_SetCharacterDataHandler(parser, &XMLReader::text);
        bool ok = true;
        const char* p = bytes.data();
        size_t left = bytes.size();
        // XML_Parse takes an int length, so longer input goes in pieces: 3,000,000,000 bytes
        // become 2,147,483,647 and 852,516,353. The last argument is true only for the final
        // piece. The loop runs at least once, so that empty input also reaches expat and is
        // reported as an error.
        do {
            int piece = left > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
            left -= static_cast<size_t>(piece);
            if (XML_Parse(parser, p, piece, left == 0) != XML_STATUS_OK) {
                ok = false;
                break;
            }
            p += piece;
        } while (left > 0);
        // A handler that stopped the parser makes XML_Parse fail too, and its own reason in error_
        // says more than expat's "aborted" error. Line and error code must be read before the
        // parser is freed.
        if (!ok && error_.empty())
            error_ = format("XML error at line %lu: %s", static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                            XML_ErrorString(XML_GetErrorCode(parser)));
        XML_ParserFree(parser);
        // Well-formed XML may still hold no value, as in an empty <plist> element.
        if (ok && error_.empty() && !result_) error_ = "the document holds no property list";
        if (!error_.empty()) {
            setError(error, error_);
            return std::nullopt;
        }
        return result_;
    }

private:
    // A dict or array whose end tag has not been seen yet. Its container fills up here and moves
    // to its parent only when it closes.
    struct Frame {
        std::string element;
        Value container;  // dict or array
        // In a dict, the key that waits for its value. Whether it is set decides what onStart()
        // accepts next: a <key> when empty, a value when set.
        std::optional<std::string> key;
        bool expectingKeyText = false;
    };

    // The static handlers get the reader back from the user data. Exceptions are turned into
    // fail() because they must not unwind through expat's C code. Attributes are ignored.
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
    // Expat may hand over one run of text in several calls, so the pieces are appended. Text
    // outside leaf elements, such as the indentation between tags, is dropped.
    static void text(void* user, const XML_Char* s, int len) {
        auto* self = static_cast<XMLReader*>(user);
        if (self->collecting_) self->text_.append(s, static_cast<size_t>(len));
    }

    // Keeps the first reason and stops the parser for good; XML_FALSE means it cannot be resumed.
    // Expat may still make some calls afterwards, such as the end handler of an empty element,
    // which is why onStart() and onEnd() return at once when error_ is set.
    void fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
        XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
    }

    // Elements whose content is text, or that stand for a value by name alone. The two containers
    // are handled before this test.
    static bool isLeaf(const std::string& n) {
        return n == "string" || n == "integer" || n == "real" || n == "date" || n == "data" || n == "key" ||
               n == "true" || n == "false";
    }

    // Checks that the element may stand at this place, then either opens a container or starts to
    // collect a leaf's text. The order of keys and values is settled here, so onEnd() and
    // deliver() can rely on it.
    void onStart(const std::string& name) {
        if (!error_.empty()) return;
        if (collecting_) return fail(format("element <%@> inside <%@>", name, leaf_));
        if (name == "plist") {
            // The <plist> wrapper may appear once and only outermost. It is not required: a
            // document whose root is <dict> reads as well.
            if (sawPlist_ || !frames_.empty() || result_) return fail("misplaced <plist>");
            sawPlist_ = true;
            return;
        }
        // The number of open containers is the depth of the new element, so the limit matches the
        // one in writeXML().
        if (frames_.size() >= kPropertyListMaxDepth) return fail("property list nested too deeply");
        if (!frames_.empty()) {
            Frame& top = frames_.back();
            // The two sides differ in both wrong cases: a value where a dict needs a key, and a
            // <key> in an array or right after another key.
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

    // Closes a leaf or a container and passes the finished value to deliver(). A <key> yields no
    // value; its text is parked in the frame instead.
    void onEnd(const std::string& name) {
        if (!error_.empty()) return;
        if (name == "plist") return;
        if (collecting_) {
            collecting_ = false;
            if (leaf_ == "key") {
                // onStart() lets a <key> through only directly inside a dict without a pending
                // key, so there is a frame and nothing is overwritten.
                frames_.back().key = std::move(text_);
                text_.clear();
                return;
            }
            std::optional<Value> v = leafValue();
            // leafValue() has already recorded the reason through fail().
            if (!v) return;
            return deliver(std::move(*v));
        }
        if (frames_.empty()) return fail("unbalanced document");
        // The frame comes off the stack before deliver() runs, so that the value goes into the
        // parent, or into result_ when none is left.
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        // A key still pending at the end tag never got a value, as in <dict><key>a</key></dict>.
        if (f.key) return fail(format("key \"%@\" without a value", *f.key));
        deliver(std::move(f.container));
    }

    // Turns the collected text into a value by the element's name. Strings keep all their white
    // space, and <true> and <false> ignore any text inside them.
    std::optional<Value> leafValue() {
        if (leaf_ == "string") return Value(std::move(text_));
        if (leaf_ == "true") return Value(true);
        if (leaf_ == "false") return Value(false);
        if (leaf_ == "integer") {
            // The width follows the number, not the document: an Int64 value holding 5 is written
            // as 5 and comes back as an Int32.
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
            // Works on a copy without trailing white space, so the error message can still show
            // the text as it stood.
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

    // Puts a finished value where it belongs: into the innermost open container, or into result_
    // when none is open.
    void deliver(Value v) {
        if (frames_.empty()) {
            result_ = std::move(v);
            return;
        }
        Frame& top = frames_.back();
        if (top.element == "array") {
            top.container.asMutableArray().push_back(std::move(v));
        } else {
            // The key is set at this point, because onStart() refuses any element but <key> in a
            // dict that has none pending.
            top.container.asMutableDictionary().set(std::move(*top.key), std::move(v));
            // Moving the string out leaves the optional engaged, so only reset() makes the dict
            // ask for a key again.
            top.key.reset();
        }
    }

    void* parser_ = nullptr;
    // The open containers, the innermost at the back.
    std::vector<Frame> frames_;
    std::optional<Value> result_;
    std::string error_;
    bool sawPlist_ = false;
    bool collecting_ = false;
    // Name of the leaf being read. leafValue() still needs it after collecting_ has gone false, so
    // it changes only when the next leaf starts.
    std::string leaf_;
    std::string text_;
};


// Text for element content. Quotes stay as they are: stored property lists keep their exact
// form. A raw CR would come back as LF (XML folds line ends), so it goes as a reference; the
// other C0 controls but TAB and LF cannot stand in XML at all, not even as references, so text
// holding one is refused; so is text that is not UTF-8 or holds U+FFFE or U+FFFF (the other
// forms can read such strings, and XML has no way to carry them).
bool appendXMLText(std::string_view text, std::string& out, std::string* error) {
    // This check comes first because the byte search below holds only for valid UTF-8. All checks
    // run before anything is appended, so a refused string leaves out as it was.
    if (!isValidUTF8(text)) {
        setError(error, "a string is not UTF-8 text, which XML cannot carry");
        return false;
    }
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF; no other valid sequence holds those bytes.
    for (size_t at = text.find("\xEF\xBF"); at != std::string_view::npos; at = text.find("\xEF\xBF", at + 1)) {
        // Clearing the lowest bit maps BE and BF both to BE. U+FFFD, which ends in BD, gives BC
        // and passes.
        if (at + 2 < text.size() && (static_cast<unsigned char>(text[at + 2]) & 0xFE) == 0xBE) {
            setError(error, "a string holds a non-character (U+FFFE or U+FFFF), which XML cannot carry");
            return false;
        }
    }
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            setError(error, format("a string holds the control character U+%04X, which XML cannot carry",
                                   static_cast<unsigned>(u)));
            return false;
        }
    }
    // Escaping comes before the CR replacement; the other way round, the ampersand of "&#13;"
    // would itself be escaped. "a\rb" goes out as "a", the reference, then "b" from the final
    // append.
    std::string escaped = escapeXML(text, XMLQuotes::None);
    size_t from = 0;
    for (size_t cr = escaped.find('\r'); cr != std::string::npos; cr = escaped.find('\r', from)) {
        out.append(escaped, from, cr - from);
        out += "&#13;";
        from = cr + 1;
    }
    out.append(escaped, from, std::string::npos);
    return true;
}

// Appends v as one or more whole lines, indented by one tab per level. On failure out keeps what
// was written so far, possibly an open tag, so the caller must discard it.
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
        case Value::Kind::String:
            out += indent + "<string>";
            if (!appendXMLText(v.asString(), out, error)) return false;
            out += "</string>\n";
            return true;
        case Value::Kind::Date: out += indent + "<date>" + v.asDate().iso8601() + "</date>\n"; return true;
        case Value::Kind::Data: {
            const Data& d = v.asData();
            std::string b64 = base64Encode(d.bytes(), static_cast<size_t>(d.length()));
            out += indent + "<data>\n";
            // A full line of 68 characters is 17 groups of four and carries 51 bytes, so no group
            // is split between lines. With 100 characters the lines hold 68 and 32; empty data
            // gives no line between the tags.
            for (size_t i = 0; i < b64.size(); i += 68) out += indent + b64.substr(i, 68) + "\n";
            out += indent + "</data>\n";
            return true;
        }
        case Value::Kind::Array: {
            const Array& a = v.asArray();
            // Empty containers are written as a single tag. Expat reports a start and an end for
            // it, so it reads back as an empty container.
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
                out += indent + "\t<key>";
                // Keys pass the same checks as string values, so one key that XML cannot carry
                // fails the whole write.
                if (!appendXMLText(key, out, error)) return false;
                out += "</key>\n";
                if (!writeXML(item, depth + 1, out, error)) return false;
            }
            out += indent + "</dict>\n";
            return true;
        }
        case Value::Kind::Null:
        case Value::Kind::Object: break;
    }
    // Null and Object have no element in this form, and one of them at any depth fails the whole
    // write.
    setError(error, format("a %s value cannot be written in a property list", Value::kindName(v.kind())));
    return false;
}


}  // namespace

std::optional<Value> propertyListFromXMLData(std::string_view bytes, std::string* error) {
    return XMLReader().parse(bytes, error);
}

std::optional<std::string> propertyListXMLString(const Value& value, std::string* error) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    // A failed write returns before the closing tag is added, and the partial text is dropped.
    if (!writeXML(value, 0, out, error)) return std::nullopt;
    out += "</plist>\n";
    return out;
}

}  // namespace qk
