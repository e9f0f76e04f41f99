#include "QuindleKit/ZVKeys.h"

const char* const ZV_kZVIsCollection = "IsCollection";
const char* const ZV_kZVProperties = "Properties";
