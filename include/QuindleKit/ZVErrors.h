// The error domains and codes a host compares a transaction's error against.
#pragma once

#include <cstdint>

#include "QuindleKit/Export.h"

// "QDGeneralErrorDomain": an error type passed through as the code (100, 150, ...).
QK_EXPORT extern const char* const ZV_kZVGeneralErrorDomain;

// "AYErrorDomain", the operation engine's: 1 aborted, 2 timed out.
QK_EXPORT extern const char* const ZV_AYErrorDomain;
inline constexpr int32_t ZV_kAYErrorAborted = 1;
inline constexpr int32_t ZV_kAYErrorTimedOut = 2;

// "DAVErrorDomain": 1 transport failure, 2 redirection refused, 3 authentication failed,
// 4 proxy authentication failed; 10 404, 11 403, 12 423, 13 207 or 424, 14 409, 20 304,
// 30 any other status the request kind does not accept.
QK_EXPORT extern const char* const ZV_DAVErrorDomain;
inline constexpr int32_t ZV_kDAVErrorTransport = 1;            // no message or stream, no header: retried
inline constexpr int32_t ZV_kDAVErrorRedirectionRefused = 2;
inline constexpr int32_t ZV_kDAVErrorAuthenticationFailed = 3;
inline constexpr int32_t ZV_kDAVErrorProxyAuthenticationFailed = 4;
inline constexpr int32_t ZV_kDAVErrorNotFound = 10;            // 404
inline constexpr int32_t ZV_kDAVErrorForbidden = 11;           // 403
inline constexpr int32_t ZV_kDAVErrorLocked = 12;              // 423
inline constexpr int32_t ZV_kDAVErrorMultiStatus = 13;         // 207 or 424 where a plain success was wanted
inline constexpr int32_t ZV_kDAVErrorConflict = 14;            // 409
inline constexpr int32_t ZV_kDAVErrorNotModified = 20;         // 304
inline constexpr int32_t ZV_kDAVErrorUnexpectedStatus = 30;
