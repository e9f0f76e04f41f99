#include "platform/Format.h"

#include <cstdio>

#include "QuindleKit/Date.h"
#include "QuindleKit/Value.h"

namespace qk {

FormatArg::FormatArg(const Value& v) : kind_(Kind::Text), text_(v.description()) {
    if (v.isNull()) kind_ = Kind::Null;
    if (auto s = v.stringIf()) text_ = *s;  // "%@" of a string is the string itself
}
FormatArg::FormatArg(const Dictionary& d) : kind_(Kind::Text), text_(d.description()) {}
FormatArg::FormatArg(const Date& d) : kind_(Kind::Text), text_(d.description()) {}

long long FormatArg::asSigned() const {
    switch (kind_) {
        case Kind::Signed: return i_;
        case Kind::Unsigned: return static_cast<long long>(u_);
        case Kind::Double: return static_cast<long long>(d_);
        case Kind::Pointer: return static_cast<long long>(reinterpret_cast<uintptr_t>(p_));
        default: return 0;
    }
}
unsigned long long FormatArg::asUnsigned() const {
    switch (kind_) {
        case Kind::Signed:
            // A negative argument wraps at its own width, as printf's unsigned conversions do.
            if (bits_ <= 32) return static_cast<uint32_t>(i_);
            return static_cast<unsigned long long>(i_);
        case Kind::Unsigned: return u_;
        case Kind::Double: return static_cast<unsigned long long>(d_);
        case Kind::Pointer: return reinterpret_cast<uintptr_t>(p_);
        default: return 0;
    }
}
double FormatArg::asDouble() const {
    switch (kind_) {
        case Kind::Signed: return static_cast<double>(i_);
        case Kind::Unsigned: return static_cast<double>(u_);
        case Kind::Double: return d_;
        default: return 0;
    }
}

namespace {

// Pads a rendered text to the field width, as printf does for %s.
std::string padded(std::string text, const std::string& flags, int width) {
    if (width <= 0 || static_cast<int>(text.size()) >= width) return text;
    std::string pad(static_cast<size_t>(width) - text.size(), ' ');
    return flags.find('-') != std::string::npos ? text + pad : pad + text;
}

template <class T>
std::string printfOne(const std::string& spec, T value) {
    char small[128];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    big.resize(static_cast<size_t>(n));
    return big;
}

}  // namespace

std::string vformat(std::string_view fmt, const FormatArg* args, size_t count) {
    std::string out;
    out.reserve(fmt.size() + 16 * count);
    size_t next = 0;
    auto take = [&]() -> const FormatArg* { return next < count ? &args[next++] : nullptr; };

    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%') {
            out += c;
            continue;
        }
        size_t start = i++;
        if (i < fmt.size() && fmt[i] == '%') {
            out += '%';
            continue;
        }
        std::string flags;
        while (i < fmt.size() && std::string_view("-+ #0'").find(fmt[i]) != std::string_view::npos)
            flags += fmt[i++];
        int width = -1;
        if (i < fmt.size() && fmt[i] == '*') {
            const FormatArg* a = take();
            width = a ? static_cast<int>(a->asSigned()) : 0;
            if (width < 0) {
                flags += '-';
                width = -width;
            }
            ++i;
        } else {
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9')
                width = (width < 0 ? 0 : width * 10) + (fmt[i++] - '0');
        }
        int precision = -1;
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            precision = 0;
            if (i < fmt.size() && fmt[i] == '*') {
                const FormatArg* a = take();
                precision = a ? static_cast<int>(a->asSigned()) : 0;
                if (precision < 0) precision = -1;  // a negative precision counts as none
                ++i;
            } else {
                while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') precision = precision * 10 + (fmt[i++] - '0');
            }
        }
        while (i < fmt.size() && std::string_view("hlqzjtL").find(fmt[i]) != std::string_view::npos) ++i;
        if (i >= fmt.size()) {
            out.append(fmt.substr(start));
            break;
        }
        char conv = fmt[i];
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);

        const FormatArg* a = take();
        switch (conv) {
            case '@': {
                std::string text = (!a || a->kind() == FormatArg::Kind::Null) ? "(null)" : a->text();
                if (a && a->kind() == FormatArg::Kind::Pointer) text = printfOne("%p", a->pointer());
                out += padded(std::move(text), flags, width);
                break;
            }
            case 's': {
                std::string text;
                if (!a || a->kind() == FormatArg::Kind::Null) text = "(null)";
                else text = a->text();
                if (precision >= 0 && static_cast<size_t>(precision) < text.size()) text.resize(static_cast<size_t>(precision));
                out += padded(std::move(text), flags, width);
                break;
            }
            case 'd': case 'i':
                if (a) out += printfOne(spec + "lld", a->asSigned());
                break;
            case 'u': case 'x': case 'X': case 'o':
                if (a) out += printfOne(spec + "ll" + conv, a->asUnsigned());
                break;
            case 'c':
                if (a) out += printfOne(spec + "c", static_cast<int>(a->asSigned()));
                break;
            case 'p':
                if (a) out += printfOne(spec + "p", a->kind() == FormatArg::Kind::Pointer ? a->pointer()
                                                       : reinterpret_cast<const void*>(a->asUnsigned()));
                else out += "(nil)";
                break;
            case 'f': case 'F': case 'g': case 'G': case 'e': case 'E': case 'a': case 'A':
                if (a) out += printfOne(spec + conv, a->asDouble());
                break;
            default:  // not a conversion: keep the text as written
                out.append(fmt.substr(start, i - start + 1));
                if (a) --next;
                break;
        }
    }
    return out;
}

}  // namespace qk
