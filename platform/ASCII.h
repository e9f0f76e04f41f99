// Case rules of protocol text (header names, schemes, XML type names, charset names): ASCII
// letters only, whatever the process's locale says.
#pragma once

#include <string>
#include <string_view>

namespace qk {

std::string toLower(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace qk
