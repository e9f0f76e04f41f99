// Secrets in memory: texts that hold a password, or anything made from one (a Digest HA1, a
// Basic "user:password"), are wiped when they are dropped, so that they do not linger in
// freed heap memory.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace qk {

// Overwrites the text's bytes with zeros (in a way the compiler keeps) and empties it.
void wipe(std::string& secret);
void wipe(std::optional<std::string>& secret);

// A string that is wiped when it goes away or is replaced.
class WipedString {
public:
    WipedString() = default;
    explicit WipedString(std::string text) : text_(std::move(text)) {}
    ~WipedString() { wipe(text_); }
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    WipedString(WipedString&& other) noexcept : text_(std::move(other.text_)) { other.text_.clear(); }
    WipedString& operator=(WipedString&& other) noexcept {
        if (this != &other) {
            wipe(text_);
            text_ = std::move(other.text_);
            other.text_.clear();
        }
        return *this;
    }

    std::string& str() { return text_; }
    const std::string& str() const { return text_; }

private:
    std::string text_;
};

}  // namespace qk
