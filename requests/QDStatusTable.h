// How a service request turns its final HTTP status into an error: a table names the statuses
// that fail and the "DAVErrorDomain" code each one gets; every other status leaves the request
// alone (its transaction still reads the status itself).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "dav/DAVRequest.h"

using ZV_QDStatusTable = std::initializer_list<std::pair<uint32_t, int32_t>>;

inline void ZV__applyStatusTable(ZV_DAVRequest& request, ZV_QDStatusTable table) {
    const uint32_t status = request.httpStatusCode();
    for (const auto& [code, error] : table)
        if (code == status) {
            request.setError(ZV_DAVError(error));
            return;
        }
}
