// printf-style formatting of the system's texts, with "%@" for an object's description.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "QuindleKit/Object.h"

namespace qk {

class Value;
class Date;
class Dictionary;

// One argument of format(), captured by kind. Strings and descriptions are copied, so a
// FormatArg never dangles; "%@" of a null object prints "(null)".
class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Double, CString, Text, Pointer, Null };

    template <std::integral T>
        requires(!std::same_as<T, bool>)
    FormatArg(T n) : bits_(static_cast<int>(sizeof(T) * 8)) {
        if constexpr (std::is_signed_v<T>) {
            kind_ = Kind::Signed;
            i_ = n;
        } else {
            kind_ = Kind::Unsigned;
            u_ = n;
        }
    }
    FormatArg(bool b) : kind_(Kind::Signed), i_(b ? 1 : 0) {}
    template <std::floating_point T>
    FormatArg(T d) : kind_(Kind::Double), d_(static_cast<double>(d)) {}
    FormatArg(const char* s) : kind_(s ? Kind::CString : Kind::Null), text_(s ? s : "") {}
    FormatArg(const std::string& s) : kind_(Kind::Text), text_(s) {}
    FormatArg(std::string_view s) : kind_(Kind::Text), text_(s) {}
    FormatArg(std::nullptr_t) : kind_(Kind::Null) {}
    FormatArg(const void* p) : kind_(p ? Kind::Pointer : Kind::Null), p_(p) {}
    FormatArg(const Object& o) : kind_(Kind::Text), text_(o.description()), p_(&o) {}
    template <class T>
    FormatArg(const std::shared_ptr<T>& p) : kind_(p ? Kind::Text : Kind::Null), p_(p.get()) {
        if constexpr (std::is_base_of_v<Object, T>) {
            if (p) text_ = p->description();
        } else if constexpr (requires(const T& t) { t.description(); }) {
            if (p) text_ = p->description();
        } else {
            kind_ = p ? Kind::Pointer : Kind::Null;
        }
    }
    FormatArg(const Value& v);
    FormatArg(const Dictionary& d);
    FormatArg(const Date& d);
    template <class T>
    FormatArg(const std::optional<T>& o) : FormatArg(o ? FormatArg(*o) : FormatArg(nullptr)) {}

    Kind kind() const { return kind_; }
    long long asSigned() const;
    unsigned long long asUnsigned() const;
    double asDouble() const;
    const std::string& text() const { return text_; }
    const void* pointer() const { return p_; }

private:
    Kind kind_ = Kind::Null;
    long long i_ = 0;
    unsigned long long u_ = 0;
    double d_ = 0;
    std::string text_;
    const void* p_ = nullptr;
    int bits_ = 64;  // width of an integer argument: "%x" of a 32-bit -1 is "ffffffff"
};

// Renders fmt with the conversions %@ %d %i %u %x %X %o %c %p %s %f %g %e and the flags,
// width, precision (also "*") and length modifiers (h hh l ll q z) of printf. "%%" is a
// percent sign. A conversion without its argument renders as nothing.
std::string vformat(std::string_view fmt, const FormatArg* args, size_t count);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return vformat(fmt, nullptr, 0);
    } else {
        const FormatArg captured[] = {FormatArg(args)...};
        return vformat(fmt, captured, sizeof...(Args));
    }
}

}  // namespace qk
