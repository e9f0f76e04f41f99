// The resource property dictionary: one resource's WebDAV properties in the form hosts receive
// them (path and display name, length, dates, content type, lock state, collection flag,
// access-control list, granted privileges and, when asked, every other property as raw XML
// text), built from one PROPFIND response. The privilege names and ACE keys declared here are
// the access-control vocabulary of the whole library.
#pragma once

#include <optional>
#include <string>

#include "dav/DAVMultiStatus.h"
#include "dav/DAVXMLNode.h"
#include "QuindleKit/Value.h"
#include "QuindleKit/ZVKeys.h"

// --- Keys of the dictionary ------------------------------------------------------------------
// Where the engine already names a key (dav/DAVStandardRequests.h: ZV_DAVPathInfo, ...), the
// constant here has the same value. "IsCollection" is ZV_kZVIsCollection (QuindleKit/ZVKeys.h).
extern const char* const ZV_kZVURI;               // "URI": the path the caller passed
extern const char* const ZV_kZVDisplayName;       // "DAV:displayname": text
extern const char* const ZV_kZVContentLength;     // "DAV:getcontentlength": 64-bit number, not negative
extern const char* const ZV_kZVLastModified;      // "DAV:getlastmodified": date
extern const char* const ZV_kZVDateCreated;       // "DAV:creationdate": date
extern const char* const ZV_kZVContentType;       // "DAV:getcontenttype": media type without parameters
extern const char* const ZV_kZVACL;               // "ACL": principal -> list of ACE dictionaries
extern const char* const ZV_kZVGPSPrivilegeInfo;  // "GPS Privilege": [{"Grant": privilege names}]
extern const char* const ZV_kZVLockToken;         // "LockToken"
extern const char* const ZV_kZVLockOwner;         // "LockOwner"
extern const char* const ZV_kZVLockTimeout;       // "LockTimeout": seconds left (double)
extern const char* const ZV_kZVIsLocked;          // "IsLocked": bool
// The maker's double-header property (its expanded name); its raw text is always kept.
extern const char* const ZV_kZVVarnellDoubleHeader;

// --- ACE dictionary keys and the principal that stands for everybody ---------------------------
extern const char* const ZV_kZVACEPrincipal;      // "Principal"
extern const char* const ZV_kZVAllPrincipals;     // "all"
extern const char* const ZV_kZVACEGrantInfo;      // "Grant": privilege names
extern const char* const ZV_kZVACEDenyInfo;       // "Deny": privilege names
extern const char* const ZV_kZVACEInheritedInfo;  // "Inherited": href of the resource it comes from
extern const char* const ZV_kZVACEProtectedInfo;  // "Protected": the text "Protected"

// --- Privilege names ---------------------------------------------------------------------------
extern const char* const ZV_kZVRead;               // "Read Privilege" (DAV:read)
extern const char* const ZV_kZVWrite;              // "Write Privilege" (DAV:write)
extern const char* const ZV_kZVDiscover;           // "Discover Privilege" (service read-external)
extern const char* const ZV_kZVReadComments;       // "Read Comments Privilege"
extern const char* const ZV_kZVWriteComments;      // "Write Comments Privilege"
extern const char* const ZV_kZVCreateComments;     // "Create Comments Privilege"
extern const char* const ZV_kZVModifyComments;     // "Modify Comments Privilege"
extern const char* const ZV_kZVDeleteComments;     // "Delete Comments Privilege"
extern const char* const ZV_kZVAllPrivilege;       // "All Privilege" (DAV:all; written, never read)
extern const char* const ZV_kZVDenyReadComments;   // "Deny Read Comments Privilege" (for hosts only)

// The dictionary of one response, from its status-200 properties, for `path` (stored under
// "URI" when given). `raw` asks for the raw inner text of every property without a rule of its
// own, under its expanded name (the display name then stays as the server wrote it, escapes
// and all). nullopt when the resource cannot be described: an access-control entry names no
// principal the library can file it under (the callers leave such a resource out).
std::optional<qk::Dictionary> _getQDProperties(const ZV_DAVPropFindResponse& response,
                                              const std::optional<std::string>& path, bool raw);

// The node and its subtree as raw text: a text node gives its unescaped text; an element gives
// "<name attributes>children</name>" with its expanded name as the tag, no prefixes or
// namespace declarations, attribute values XML-quoted between double quotes, text unescaped.
std::string _rawData(const ZV_DAVXMLNode& node);

// The text between the first ">" and the last "<" of a raw element text; the text unchanged
// when either is missing or nothing lies between them; nullopt stays nullopt.
std::optional<std::string> ZV__stripOuterTags(const std::optional<std::string>& text);
