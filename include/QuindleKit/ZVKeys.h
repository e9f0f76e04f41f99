// Keys that more than one kind of result dictionary of the service's requests uses.
#pragma once

#include "QuindleKit/Export.h"

QK_EXPORT extern const char* const ZV_kZVIsCollection;  // "IsCollection": bool
QK_EXPORT extern const char* const ZV_kZVProperties;    // "Properties"
