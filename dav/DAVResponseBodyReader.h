// The protocol of the objects that consume a WebDAV response body. A request offers each
// response to its readers; those that accept it get the body chunk by chunk, in order, and a
// null chunk at the end.
#pragma once

#include <cstdint>
#include <memory>

#include "QuindleKit/Data.h"
#include "QuindleKit/Object.h"

class ZV_DAVRequest;

class DAVResponseBodyReader : public qk::Object {
public:
    // Forget everything read so far: called when a copy of the request is made and before
    // each new attempt, so that a retried download starts clean (a file destination is
    // truncated by its reader here).
    virtual void reset() = 0;
    // True to receive this response's body.
    virtual bool acceptResponseWithHTTPStatusCode(ZV_DAVRequest& request, uint32_t statusCode) = 0;
    // One chunk of the body; nullptr marks its end. A reader that fails sets an error on the
    // request (setError); the request then ends with it.
    virtual void readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) = 0;

    // The body the reader kept, for the debug dump; nullptr when it keeps none.
    virtual qk::DataRef data() const { return nullptr; }
    // A multistatus reader answers how many responses it has parsed so far; a body cut off
    // after at least one of them still counts as read.
    virtual size_t _parsedResponseCount() const { return 0; }

    std::string className() const override { return "DAVResponseBodyReader"; }
};

using DAVResponseBodyReaderRef = std::shared_ptr<DAVResponseBodyReader>;
