// Keys of the results that the storage session's operations hand to the host: per-path
// failures of the multi-resource operations, the quota, version records and e-mail aliases.
#pragma once

#include "QuindleKit/Export.h"
#include "QuindleKit/ZVResourceKeys.h"

// --- Per-path failures (overlay, unzip, the batches) -----------------------------------------
// Each record holds ZV_kZVHttpStatusCode (QuindleKit/ZVResourceKeys.h); an overlay's also:
QK_EXPORT extern const char* const ZV_kZVSourceUri;  // "com.varnell.QuindleKit.SourceUri": the source path

// --- Quota (bytes, signed 64-bit; -1 for a value the answer did not give) --------------------
QK_EXPORT extern const char* const ZV_kZVKovraQuotaInBytes;      // "DAV:quota"
QK_EXPORT extern const char* const ZV_kZVKovraSpaceUsedInBytes;  // "DAV:quotaused"

// --- Version records -------------------------------------------------------------------------
// "IsCallerLastModifier": bool, in place of the record's client id.
QK_EXPORT extern const char* const ZV_kZVIsCallerLastModifier;

// --- E-mail alias records --------------------------------------------------------------------
QK_EXPORT extern const char* const ZV_kZVEmailAddress;  // "EmailAddress": text
QK_EXPORT extern const char* const ZV_kZVIsActive;      // "IsActive": bool
QK_EXPORT extern const char* const ZV_kZVFullName;      // "FullName": text, optional
QK_EXPORT extern const char* const ZV_kZVColor;         // "Color": text, optional
