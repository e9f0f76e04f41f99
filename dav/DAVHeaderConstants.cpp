/*
 * Defines the header names, Depth values and method names that the request classes pass when they
 * build a request. Including the header here is required: a namespace-scope const has internal
 * linkage in C++ unless an extern declaration came first, so without it other files would fail to
 * link. Both the characters and the pointers are const, so the strings can be shared between
 * threads without locking.
 */
#include "dav/DAVHeaderConstants.h"

const char* const ZV_DAVUserAgentHeader = "User-Agent";
const char* const ZV_DAVXClientIdHeader = "X-Client-Id";
const char* const ZV_DAVXSourceIdHeader = "X-Source-Id";
const char* const ZV_ZVMethodHeader = "X-Webdav-Method";
const char* const ZV_DAVContentTypeHeader = "Content-Type";
const char* const ZV_DAVContentLengthHeader = "Content-Length";
const char* const ZV_DAVAuthorizationHeader = "Authorization";
const char* const ZV_DAVRealmHeader = "Realm";
const char* const ZV_DAVLocationHeader = "Location";
const char* const ZV_DAVTrustGroupHeader = "Vrisk-Trust-Group";
const char* const ZV_DAVDepthHeader = "Depth";
const char* const ZV_DAVTimeoutHeader = "Timeout";
const char* const ZV_DAVIfHeader = "If";
const char* const ZV_DAVLockTokenHeader = "Lock-Token";
const char* const ZV_DAVAcceptEncodingHeader = "Accept-Encoding";

// Depth values are text, not numbers, because they go into the header as they stand; the lock
// requests send "infinity".
const char* const ZV_DAVZeroDepth = "0";
const char* const ZV_DAVOneDepth = "1";
const char* const ZV_DAVInfiniteDepth = "infinity";

const char* const ZV_DAVGETMethod = "GET";
const char* const ZV_DAVHEADMethod = "HEAD";
const char* const ZV_DAVPOSTMethod = "POST";
const char* const ZV_DAVPUTMethod = "PUT";
const char* const ZV_DAVCreateMethod = "QDCREATE";
const char* const ZV_DAVDELETEMethod = "DELETE";
const char* const ZV_DAVMKCOLMethod = "MKCOL";
const char* const ZV_DAVPROPFINDMethod = "PROPFIND";
const char* const ZV_DAVPROPPATCHMethod = "PROPPATCH";
const char* const ZV_DAVLOCKMethod = "LOCK";
const char* const ZV_DAVUNLOCKMethod = "UNLOCK";
const char* const ZV_DAVMKPATHMethod = "QDMKPATH";
