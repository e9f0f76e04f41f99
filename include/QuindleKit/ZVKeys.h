// Keys that more than one kind of result dictionary of the service's requests uses.
#pragma once

extern const char* const ZV_kZVIsCollection;  // "IsCollection": bool
extern const char* const ZV_kZVProperties;    // "Properties"
