// Root of the library's reference-counted objects.
#pragma once

#include <memory>
#include <string>

#include "QuindleKit/Export.h"

namespace qk {

// Every class that may be handed around as "an object" (in a Value, as a %@ argument,
// as a notification's object) derives from Object and is held by std::shared_ptr.
class QK_EXPORT Object : public std::enable_shared_from_this<Object> {
public:
    Object() = default;
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;
    virtual ~Object() = default;

    // The class name as the system's texts show it (no namespace).
    virtual std::string className() const;
    // The text "%@" shows; "<ClassName: 0x...>" unless a class says more.
    virtual std::string description() const;
};

using ObjectRef = std::shared_ptr<Object>;

}  // namespace qk
