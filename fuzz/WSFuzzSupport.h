// Shared by the fuzz targets of web-services documents: besides the library's log, the layer's
// own standard-error writer is silenced (it writes every parse failure).
#pragma once

#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "webservices/WSDebug.h"

namespace qk_fuzz {

inline bool silenceWebServices() {
    silenceLog();
    QD_wsSetStandardErrorWriter([](std::string_view) {});
    return true;
}

}  // namespace qk_fuzz
