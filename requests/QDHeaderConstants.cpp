/*
 * Defines the strings the header declares. The include is needed for linking: a const pointer at
 * namespace scope is local to its file unless an extern declaration comes first. Literals need no
 * run-time initialisation, so other static initialisers may use them.
 */
#include "requests/QDHeaderConstants.h"

const char* const ZV_DAVRangeHeader = "Range";
const char* const ZV_DAVContentRangeHeader = "Content-Range";
const char* const ZV_DAVIfModifiedSinceHeader = "If-Modified-Since";
const char* const ZV_ZVDestinationHeader = "Destination";
const char* const ZV_ZVXResourcePropertyHeader = "X-Resource-Property";
const char* const ZV_ZVXSourceHrefHeader = "X-Source-Href";
const char* const ZV_ZVXTargetHrefHeader = "X-Target-Href";
const char* const ZV_ZVXUnzipApplyMetaHeader = "X-Unzip-Apply-Meta";

const char* const ZV_DAVMOVEMethod = "MOVE";
const char* const ZV_DAVCOPYMethod = "COPY";
const char* const ZV_ZVPutFromMethod = "QDPUTFROM";
const char* const ZV_ZVUnzipMethod = "QDUNZIP";
const char* const ZV_ZVOverlayMethod = "QDOVERLAY";
