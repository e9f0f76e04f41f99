/*
 * Defines the texts of the storage keys as constant pointers to string literals, which live for
 * the whole run and are never freed.
 */
#include "QuindleKit/ZVStorageKeys.h"

const char* const ZV_kZVSourceUri = "com.varnell.QuindleKit.SourceUri";
const char* const ZV_kZVKovraQuotaInBytes = "DAV:quota";
const char* const ZV_kZVKovraSpaceUsedInBytes = "DAV:quotaused";
const char* const ZV_kZVIsCallerLastModifier = "IsCallerLastModifier";
const char* const ZV_kZVEmailAddress = "EmailAddress";
const char* const ZV_kZVIsActive = "IsActive";
const char* const ZV_kZVFullName = "FullName";
const char* const ZV_kZVColor = "Color";
