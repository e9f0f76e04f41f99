/*
 * Builds requests and responses and edits their header fields, kept as an ordered list in which a
 * name may occur more than once. Names match without regard to case but keep the spelling they
 * were given. Field names and values are checked on the way in, by setHeaderField and
 * addHeaderField, so the readers below need no checks. headerField and headerFieldDictionary join
 * fields of one name, while headerFieldValues keeps them apart.
 */
#include "platform/http/HTTPMessage.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "platform/http/HTTPURL.h"
#include "platform/http/HeaderPolicy.h"

namespace qk {

namespace {

// The characters of an HTTP token (RFC 9110 tchar), as a table: header names are checked on
// every field of every message.
constexpr std::array<bool, 256> kTokenCharacters = [] {
    // Indexed by byte value; what is not set below, including every byte above 127, stays false.
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<size_t>(c)] = true;
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

}  // namespace

bool HTTPMessage::isToken(std::string_view text) {
    if (text.empty()) return false;
    // Unsigned, because a negative char would index outside the table.
    for (unsigned char c : text)
        if (!kTokenCharacters[c]) return false;
    return true;
}

bool HTTPMessage::isSafeFieldValue(std::string_view value) {
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

bool HTTPMessage::namesEqual(std::string_view a, std::string_view b) { return http::equalsIgnoringCase(a, b); }

std::shared_ptr<HTTPMessage> HTTPMessage::createRequest(std::string_view method, std::string_view url,
                                                        std::string_view version) {
    // A URL that does not parse yields no message, so the url_ of a request made here has parsed
    // once.
    if (!isToken(method) || !http::parseURL(url) || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return nullptr;
    auto message = std::make_shared<HTTPMessage>();
    message->isRequest_ = true;
    message->method_ = method;
    message->url_ = url;
    message->version_ = version;
    return message;
}

std::shared_ptr<HTTPMessage> HTTPMessage::createResponse(int statusCode, std::string statusLine, std::string version) {
    auto message = std::make_shared<HTTPMessage>();
    message->statusCode_ = statusCode;
    message->statusLine_ = std::move(statusLine);
    message->version_ = std::move(version);
    return message;
}

bool HTTPMessage::setHeaderField(std::string_view name, const std::optional<std::string>& value) {
    if (!isToken(name)) return false;
    // No value means no change, and counts as success; removeHeaderField is what deletes.
    if (!value) return true;
    if (!isSafeFieldValue(*value)) return false;
    bool placed = false;
    // The first match takes the new value in place and later ones go: with A: 1, B: 2, a: 3,
    // setting a to 9 leaves a: 9, B: 2. erase returns the next position, so that branch does not
    // advance.
    for (auto it = fields_.begin(); it != fields_.end();) {
        if (!namesEqual(it->first, name)) {
            ++it;
        } else if (!placed) {
            it->first = name;
            it->second = *value;
            placed = true;
            ++it;
        } else {
            it = fields_.erase(it);
        }
    }
    if (!placed) fields_.emplace_back(std::string(name), *value);
    return true;
}

bool HTTPMessage::addHeaderField(std::string_view name, std::string_view value) {
    if (!isToken(name) || !isSafeFieldValue(value)) return false;
    fields_.emplace_back(std::string(name), std::string(value));
    return true;
}

bool HTTPMessage::removeHeaderField(std::string_view name) {
    return std::erase_if(fields_, [&](const Field& f) { return namesEqual(f.first, name); }) > 0;
}

std::optional<std::string> HTTPMessage::headerField(std::string_view name) const {
    // Stays nullopt when no field matches, which differs from a field with an empty value.
    std::optional<std::string> out;
    for (const auto& [n, v] : fields_) {
        if (!namesEqual(n, name)) continue;
        if (out)
            *out += ", " + v;
        else
            out = v;
    }
    return out;
}

std::vector<std::string> HTTPMessage::headerFieldValues(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : fields_)
        if (namesEqual(n, name)) out.push_back(v);
    return out;
}

Dictionary HTTPMessage::headerFieldDictionary() const {
    // Fields of one name joined with ", " under the name as first written, in one pass: for
    // the usual few fields a walk over those kept so far, for more an index by lower-cased
    // name (a response may carry tens of thousands of fields).
    constexpr size_t kWalkedUpTo = 32;
    std::vector<Field> joined;
    joined.reserve(std::min(fields_.size(), kWalkedUpTo));
    std::unordered_map<std::string, size_t> index;
    for (const auto& [n, v] : fields_) {
        // A position equal to joined.size() means the name has not been seen yet.
        size_t at = joined.size();
        if (fields_.size() <= kWalkedUpTo) {
            for (size_t i = 0; i < joined.size() && at == joined.size(); ++i)
                if (namesEqual(joined[i].first, n)) at = i;
        } else {
            // try_emplace stores the next free position for a new name and returns the earlier one
            // for a known name: fields A, B, a give 0, 1, 0.
            at = index.try_emplace(http::toLower(n), joined.size()).first->second;
        }
        if (at == joined.size()) {
            joined.emplace_back(n, v);
        } else {
            std::string& value = joined[at].second;
            value += ", ";
            value += v;
        }
    }
    Dictionary out;
    // Names in joined already differ beyond case, so no entry replaces another.
    for (auto& [n, v] : joined) out.set(std::move(n), Value(std::move(v)));
    return out;
}

std::shared_ptr<HTTPMessage> HTTPMessage::copy() const { return std::make_shared<HTTPMessage>(*this); }

std::string HTTPMessage::description() const {
    std::string out = isRequest_ ? method_ + " " + url_ + " " + version_ : statusLine_;
    // Credential values are left out so that a logged description does not reveal them.
    for (const auto& [n, v] : fields_) out += "\n" + n + ": " + (http::isCredentialHeader(n) ? "<omitted>" : v);
    return out;
}

}  // namespace qk
