/*
 * Gives objects a default class name and description taken from their run-time type.
 */
#include "QuindleKit/Object.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "platform/Format.h"

namespace qk {

std::string Object::className() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so the pointer must release it with
    // std::free.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
    auto colon = name.rfind("::");
    // "qk::Port" becomes "Port".
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string Object::description() const {
    return format("<%s: %p>", className().c_str(), static_cast<const void*>(this));
}

}  // namespace qk
