/*
 * Defines the engine's shared names; without the header's extern declarations these const pointers
 * would have internal linkage, and other files using them would not link.
 */
#include "async/AYOperationConstants.h"

// Each worker adds this mode to its run loop's common modes before taking work.
const char* const ZV_AYOperationRunLoopMode = "QuindleAYOperationRunLoopMode";
const char* const ZV_AYOperationEndedNotification = "QuindleAYOperationEndedNotification";
const char* const ZV_AYMarkNotification = "QuindleAYMarkNotification";
const char* const ZV_AYMarkTagKey = "AYMarkTagKey";
const char* const ZV_AYTimeOutLengthKey = "AYTimeOutLengthKey";
const char* const ZV_AYProgressCurrentKey = "AYProgressCurrentKey";
const char* const ZV_AYProgressTotalKey = "AYProgressTotalKey";
const char* const ZV_AYEventDomain = "AYEventDomain";
