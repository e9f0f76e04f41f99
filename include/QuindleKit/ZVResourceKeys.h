// The keys of the resource property dictionary: one resource's WebDAV properties in the form
// a host receives them (path and display name, length, dates, content type, lock state,
// collection flag, access-control list, granted privileges), the keys of its access-control
// entries and the privilege names they list.
#pragma once

#include "QuindleKit/Export.h"

// --- A failed resource's record (per-path results of the calls on many resources) ----------
QK_EXPORT extern const char* const ZV_kZVHttpStatusCode;  // "HttpStatusCode": the resource's HTTP status

// --- Keys of the dictionary ------------------------------------------------------------------
// Where the WebDAV engine already names a key, the constant here has the same value. "IsCollection" is ZV_kZVIsCollection (QuindleKit/ZVKeys.h).
QK_EXPORT extern const char* const ZV_kZVURI;               // "URI": the path the caller passed
QK_EXPORT extern const char* const ZV_kZVDisplayName;       // "DAV:displayname": text
QK_EXPORT extern const char* const ZV_kZVContentLength;     // "DAV:getcontentlength": 64-bit number, not negative
QK_EXPORT extern const char* const ZV_kZVLastModified;      // "DAV:getlastmodified": date
QK_EXPORT extern const char* const ZV_kZVDateCreated;       // "DAV:creationdate": date
QK_EXPORT extern const char* const ZV_kZVContentType;       // "DAV:getcontenttype": media type without parameters
QK_EXPORT extern const char* const ZV_kZVACL;               // "ACL": principal -> list of ACE dictionaries
QK_EXPORT extern const char* const ZV_kZVGPSPrivilegeInfo;  // "GPS Privilege": [{"Grant": privilege names}]
QK_EXPORT extern const char* const ZV_kZVLockToken;         // "LockToken"
QK_EXPORT extern const char* const ZV_kZVLockOwner;         // "LockOwner"
QK_EXPORT extern const char* const ZV_kZVLockTimeout;       // "LockTimeout": seconds left (double)
QK_EXPORT extern const char* const ZV_kZVIsLocked;          // "IsLocked": bool
// The maker's double-header property (its expanded name); its raw text is always kept.
QK_EXPORT extern const char* const ZV_kZVVarnellDoubleHeader;

// --- ACE dictionary keys and the principal that stands for everybody ---------------------------
QK_EXPORT extern const char* const ZV_kZVACEPrincipal;      // "Principal"
QK_EXPORT extern const char* const ZV_kZVAllPrincipals;     // "all"
QK_EXPORT extern const char* const ZV_kZVACEGrantInfo;      // "Grant": privilege names
QK_EXPORT extern const char* const ZV_kZVACEDenyInfo;       // "Deny": privilege names
QK_EXPORT extern const char* const ZV_kZVACEInheritedInfo;  // "Inherited": href of the resource it comes from
QK_EXPORT extern const char* const ZV_kZVACEProtectedInfo;  // "Protected": the text "Protected"

// --- Privilege names ---------------------------------------------------------------------------
QK_EXPORT extern const char* const ZV_kZVRead;               // "Read Privilege" (DAV:read)
QK_EXPORT extern const char* const ZV_kZVWrite;              // "Write Privilege" (DAV:write)
QK_EXPORT extern const char* const ZV_kZVDiscover;           // "Discover Privilege" (service read-external)
QK_EXPORT extern const char* const ZV_kZVReadComments;       // "Read Comments Privilege"
QK_EXPORT extern const char* const ZV_kZVWriteComments;      // "Write Comments Privilege"
QK_EXPORT extern const char* const ZV_kZVCreateComments;     // "Create Comments Privilege"
QK_EXPORT extern const char* const ZV_kZVModifyComments;     // "Modify Comments Privilege"
QK_EXPORT extern const char* const ZV_kZVDeleteComments;     // "Delete Comments Privilege"
QK_EXPORT extern const char* const ZV_kZVAllPrivilege;       // "All Privilege" (DAV:all; written, never read)
QK_EXPORT extern const char* const ZV_kZVDenyReadComments;   // "Deny Read Comments Privilege" (for hosts only)
