// Per-resource errors: how a call that works on many resources at once (the batch path
// requests, the index and comment operations) says which of them failed. The result is a
// dictionary keyed by resource path; the facade that runs the call hands it to the host as
// the transaction's result, with the error "QDGeneralErrorDomain" 150 when it is not empty.
//
// The batch requests keep an array of failure records per path (requests/QDBatchRequests.h);
// the index and comment operations keep one record per path, made here.
#pragma once

#include <cstdint>
#include <optional>

#include "QuindleKit/Value.h"
#include "QuindleKit/ZVResourceKeys.h"

// ZV_kZVHttpStatusCode ("HttpStatusCode", a number) is public: QuindleKit/ZVResourceKeys.h.
extern const char* const ZV_kZVErrorType;       // "com.varnell.QuindleKit.ErrorType": number

// The transaction error type a failed resource's code stands for: 507 gives 102 (storage
// full); 401, 403 and the comment service's 1000 and 1005 give 101 (not authorised); 404 and
// the comment service's 1404 give 104 (not found); any other code 100.
int32_t ZV__errorTypeForResourceCode(int32_t code);

// One record of the index and comment operations: {"HttpStatusCode": code,
// "com.varnell.QuindleKit.ErrorType": its type}; without a code the type alone (100).
qk::Dictionary ZV__resourceErrorRecord(std::optional<int32_t> code);
