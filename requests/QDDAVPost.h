// The service's POST: the data as body, the whole answer kept in memory (whatever its status,
// so the callers can read an error page or a fault document). It carries every XML-RPC call of
// the library and is the base of the batch requests. Only 404 fails it (code 10); the callers
// read every other status themselves.
#pragma once

#include <memory>
#include <string>

#include "dav/DAVRequest.h"
#include "QuindleKit/Data.h"

class ZV_DAVSession;

class ZV_QDDAVPost : public ZV_DAVRequest, public DAVDataAnswering {
public:
    using Ref = std::shared_ptr<ZV_QDDAVPost>;
    using ZV_DAVRequest::ZV_DAVRequest;

    // A POST to the path (unescaped; escaped here) with the data as body (none when nullptr);
    // nullptr without a session.
    static Ref postRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path,
                                      qk::DataRef data);

    // The in-memory reader's data when it has any, else the request's response body.
    qk::DataRef data() override;

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "QDDAVPost"; }

protected:
    ZV_QDDAVPost(const ZV_QDDAVPost& source) = default;
    // Second phase of creation: the body and the in-memory reader under "_QDDAVDataReaderInfo".
    void initPostWithData(qk::DataRef data);
};
