// Request header names and method names of the WebDAV engine.
#pragma once

extern const char* const ZV_DAVUserAgentHeader;      // "User-Agent"
extern const char* const ZV_DAVXClientIdHeader;      // "X-Client-Id"
extern const char* const ZV_DAVXSourceIdHeader;      // "X-Source-Id"
extern const char* const ZV_ZVMethodHeader;          // "X-Webdav-Method"
extern const char* const ZV_DAVContentTypeHeader;    // "Content-Type"
extern const char* const ZV_DAVContentLengthHeader;  // "Content-Length"
extern const char* const ZV_DAVAuthorizationHeader;  // "Authorization"
extern const char* const ZV_DAVRealmHeader;          // "Realm"
extern const char* const ZV_DAVLocationHeader;       // "Location"
extern const char* const ZV_DAVTrustGroupHeader;     // "Vrisk-Trust-Group"
extern const char* const ZV_DAVDepthHeader;          // "Depth"
extern const char* const ZV_DAVTimeoutHeader;        // "Timeout"
extern const char* const ZV_DAVIfHeader;             // "If"
extern const char* const ZV_DAVLockTokenHeader;      // "Lock-Token"
extern const char* const ZV_DAVAcceptEncodingHeader;  // "Accept-Encoding"

// Depth header values.
extern const char* const ZV_DAVZeroDepth;      // "0"
extern const char* const ZV_DAVOneDepth;       // "1"
extern const char* const ZV_DAVInfiniteDepth;  // "infinity"

extern const char* const ZV_DAVGETMethod;    // "GET"
extern const char* const ZV_DAVHEADMethod;   // "HEAD"
extern const char* const ZV_DAVPOSTMethod;   // "POST"
extern const char* const ZV_DAVPUTMethod;    // "PUT"
extern const char* const ZV_DAVCreateMethod;  // "QDCREATE", the service's create method
extern const char* const ZV_DAVDELETEMethod;     // "DELETE"
extern const char* const ZV_DAVMKCOLMethod;      // "MKCOL"
extern const char* const ZV_DAVPROPFINDMethod;   // "PROPFIND"
extern const char* const ZV_DAVPROPPATCHMethod;  // "PROPPATCH"
extern const char* const ZV_DAVLOCKMethod;       // "LOCK"
extern const char* const ZV_DAVUNLOCKMethod;     // "UNLOCK"
// The service's method that creates a collection and its missing parents.
extern const char* const ZV_DAVMKPATHMethod;  // "QDMKPATH"
