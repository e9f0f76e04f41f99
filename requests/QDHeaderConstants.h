// Header and method names of the service's own requests (those of the WebDAV engine are in
// dav/DAVHeaderConstants.h).
#pragma once

extern const char* const ZV_DAVRangeHeader;             // "Range"
extern const char* const ZV_DAVContentRangeHeader;      // "Content-Range"
extern const char* const ZV_DAVIfModifiedSinceHeader;   // "If-Modified-Since"
extern const char* const ZV_ZVDestinationHeader;        // "Destination"
extern const char* const ZV_ZVXResourcePropertyHeader;  // "X-Resource-Property"
extern const char* const ZV_ZVXSourceHrefHeader;        // "X-Source-Href"
extern const char* const ZV_ZVXTargetHrefHeader;        // "X-Target-Href"
extern const char* const ZV_ZVXUnzipApplyMetaHeader;    // "X-Unzip-Apply-Meta"

extern const char* const ZV_DAVMOVEMethod;     // "MOVE"
extern const char* const ZV_DAVCOPYMethod;     // "COPY"
extern const char* const ZV_ZVPutFromMethod;   // "QDPUTFROM": copies one resource's body onto another
extern const char* const ZV_ZVUnzipMethod;     // "QDUNZIP": extracts an archive on the server
extern const char* const ZV_ZVOverlayMethod;   // "QDOVERLAY": lays one tree over another
