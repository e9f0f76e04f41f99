// Exported names of the operation engine.
#pragma once

extern const char* const ZV_AYOperationRunLoopMode;        // "QuindleAYOperationRunLoopMode"
extern const char* const ZV_AYOperationEndedNotification;  // posted when a top-level operation ends
extern const char* const ZV_AYMarkNotification;            // posted when a mark is recorded
extern const char* const ZV_AYMarkTagKey;                  // user-info key of the mark (a number)
extern const char* const ZV_AYTimeOutLengthKey;            // user-info key of the time-out in seconds
extern const char* const ZV_AYProgressCurrentKey;
extern const char* const ZV_AYProgressTotalKey;
extern const char* const ZV_AYEventDomain;                 // domain of the abort event
// ZV_AYErrorDomain ("AYErrorDomain": 1 aborted, 2 timed out) is declared in QuindleKit/ZVErrors.h.

// Marks the worker pool records.
inline constexpr int ZV_AYMarkQueued = -3;
inline constexpr int ZV_AYMarkBlocked = -4;
inline constexpr int ZV_AYMarkLaunched = -2;
