#include "platform/http/HTTPMessage.h"

#include <unordered_map>

#include "platform/http/HTTPURL.h"
#include "platform/http/HeaderPolicy.h"

namespace qk {

bool HTTPMessage::isToken(std::string_view text) {
    if (text.empty()) return false;
    static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
    for (unsigned char c : text) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

bool HTTPMessage::isSafeFieldValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool HTTPMessage::namesEqual(std::string_view a, std::string_view b) { return http::equalsIgnoringCase(a, b); }

std::shared_ptr<HTTPMessage> HTTPMessage::createRequest(std::string_view method, std::string_view url,
                                                        std::string_view version) {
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
    if (!value) return true;
    if (!isSafeFieldValue(*value)) return false;
    bool placed = false;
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
    // One pass, with an index by lower-cased name: a response may carry tens of thousands of
    // fields.
    std::vector<Field> joined;
    std::unordered_map<std::string, size_t> index;
    for (const auto& [n, v] : fields_) {
        auto [it, added] = index.try_emplace(http::toLower(n), joined.size());
        if (added) {
            joined.emplace_back(n, v);
        } else {
            std::string& value = joined[it->second].second;
            value += ", ";
            value += v;
        }
    }
    Dictionary out;
    for (auto& [n, v] : joined) out.set(std::move(n), Value(std::move(v)));
    return out;
}

std::shared_ptr<HTTPMessage> HTTPMessage::copy() const { return std::make_shared<HTTPMessage>(*this); }

std::string HTTPMessage::description() const {
    std::string out = isRequest_ ? method_ + " " + url_ + " " + version_ : statusLine_;
    for (const auto& [n, v] : fields_) out += "\n" + n + ": " + (http::isCredentialHeader(n) ? "<omitted>" : v);
    return out;
}

}  // namespace qk
