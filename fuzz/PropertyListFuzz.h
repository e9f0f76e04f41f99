// The body of the three property-list targets: one form's reader on the bytes, the reader
// that detects the form, and the writers on what was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/PropertyList.h"

namespace qk_fuzz {

using PropertyListReader = std::optional<qk::Value> (*)(std::string_view, std::string*);

inline void checkWriters(const qk::Value& value) {
    std::string error;
    (void)qk::propertyListOpenStepString(value, &error);
    auto xml = qk::propertyListXMLString(value, &error);
    if (!xml) return;
    // The XML form is the one that must survive a round trip exactly.
    auto again = qk::propertyListFromXMLData(*xml, &error);
    QK_FUZZ_EXPECT(again);
    auto xmlAgain = qk::propertyListXMLString(*again, &error);
    QK_FUZZ_EXPECT(xmlAgain && *xmlAgain == *xml);
}

inline int fuzzPropertyList(PropertyListReader reader, const uint8_t* bytes, size_t size) {
    static const bool silenced = silenceLog();
    (void)silenced;

    std::string_view text(reinterpret_cast<const char*>(bytes), size);
    std::string error;
    if (auto value = reader(text, &error)) checkWriters(*value);

    qk::PropertyListFormat format;
    if (auto value = qk::propertyListFromData(qk::Data(bytes, size), &error, &format)) checkWriters(*value);
    return 0;
}

}  // namespace qk_fuzz
