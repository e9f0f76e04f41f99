// The operation of a storage-session call that fails before anything is sent: it sends
// nothing and ends with the error it was made with, each time it is run (a retried copy fails
// the same way). A transaction needs an operation to carry its error; this one answers no
// method and no URI, so the transaction does not pretend a request went out.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "async/AYOperation.h"
#include "QuindleKit/AYError.h"

class ZV_KovraSessionRefusal : public ZV_AYOperation {
public:
    explicit ZV_KovraSessionRefusal(ZV_AYErrorRef error);
    static std::shared_ptr<ZV_KovraSessionRefusal> refusalWithError(ZV_AYErrorRef error);
    // "QDGeneralErrorDomain" 100 with the text as its description: a call the session does not
    // send, or an answer it cannot read.
    static ZV_AYErrorRef errorWithReason(const std::string& text);
    // "QDGeneralErrorDomain" 100 with a description that names the path (control characters
    // escaped) and the reason.
    static ZV_AYErrorRef refusedPathError(const std::optional<std::string>& path, const std::string& reason);

    void dispatch() override;
    Ref clone() const override;
    std::string className() const override { return "KovraSessionRefusal"; }

    const ZV_AYErrorRef& refusalError() const { return _refusalError; }

protected:
    ZV_KovraSessionRefusal(const ZV_KovraSessionRefusal& source);

private:
    const ZV_AYErrorRef _refusalError;
};
