// The transaction factory of ZV_ZVUtilities, the error derivation for composite operations,
// and the table that turns an error into the host's error type.
#include <cerrno>

#include "async/AYOperation.h"
#include "QuindleKit/ZVTransaction.h"
#include "QuindleKit/AYError.h"
#include "dav/DAVRequest.h"
#include "runtime/ZVUtilities.h"

const char* const ZV_kZVGeneralErrorDomain = "QDGeneralErrorDomain";
const char* const ZV_kZVReturnedTransactionKey = "ReturnedTransaction";

namespace {

// The comment service's fault domain; its codes are the service's own.
constexpr const char* kCommentsErrorDomain = "QDCommentsErrorDomain";

// Socket and network failures: the host is told the network is unreachable (103).
constexpr int kNetworkErrnos[] = {
    EPIPE,        ENOTSOCK,   EDESTADDRREQ, EMSGSIZE,   EPROTOTYPE,  ENOPROTOOPT, EPROTONOSUPPORT,
    ESOCKTNOSUPPORT, ENOTSUP, EAFNOSUPPORT, EADDRINUSE, EADDRNOTAVAIL, ENETDOWN, ENETUNREACH,
    ENETRESET,    ECONNABORTED, ECONNRESET, ENOBUFS,    EISCONN,     ENOTCONN,    ESHUTDOWN,
    ETOOMANYREFS, ETIMEDOUT,  ECONNREFUSED, EHOSTDOWN,  EHOSTUNREACH,
};

bool isNetworkErrno(int code) {
    for (int e : kNetworkErrnos)
        if (e == code) return true;
    return false;
}

}  // namespace

int32_t ZV__errorTypeForError(const ZV_AYError& error) {
    const std::string& domain = error.domain();
    const int32_t code = error.code();
    if (domain == ZV_AYPOSIXErrorDomain) return isNetworkErrno(code) ? 103 : 100;
    if (domain == ZV_AYNetDBErrorDomain) return 103;
    if (domain == kCommentsErrorDomain) {
        if (code == 1000 || code == 1005) return 101;
        return code == 1404 ? 104 : 100;
    }
    if (domain == ZV_DAVXMLRPCDomain) {
        if (code == 401 || code == 403) return 101;
        if (code == 502) return 105;
        return code == 503 ? 104 : 100;
    }
    if (domain == ZV_DAVErrorDomain) return code == 11 ? 101 : 100;
    if (domain == ZV_AYErrorDomain) return code == ZV_kAYErrorTimedOut ? 106 : 100;
    if (domain == ZV_kZVGeneralErrorDomain) return code;
    return 100;
}

std::shared_ptr<ZV_ZVTransaction> ZV_ZVUtilities::_dispatchRequest(
    const std::shared_ptr<ZV_AYOperation>& request, bool synchronously,
    std::weak_ptr<ZV_ZVTransactionDelegate> withDelegate,
    std::function<void(const std::shared_ptr<ZV_ZVTransaction>&)> postHandler, std::shared_ptr<qk::Object> targetObject,
    qk::Value andNotes, bool requiringResult) {
    if (!request) return nullptr;
    auto transaction = ZV_ZVTransaction::_transactionWithRequest(request, synchronously, std::move(withDelegate));
    transaction->_setPostHandler(std::move(postHandler), std::move(targetObject));
    if (requiringResult) transaction->_setResultRequired(true);
    if (!andNotes.isNull()) transaction->_setNotes(std::move(andNotes));
    transaction->_dispatch();
    return transaction;
}

std::shared_ptr<ZV_AYError> ZV_ZVUtilities::_deriveErrorFromTransaction(
    const std::shared_ptr<ZV_ZVTransaction>& transaction, const std::shared_ptr<ZV_AYOperation>& forMasterRequest) {
    if (transaction && !transaction->isSuccessful()) {
        auto error = transaction->_error();
        int32_t status = transaction->httpStatusCode();
        if (forMasterRequest) forMasterRequest->setDerivedHttpStatusCode(status);
        if (error) return error;
    }
    return ZV_AYError::errorWithDomain(ZV_kZVGeneralErrorDomain, 100);
}

std::shared_ptr<ZV_AYError> ZV_ZVUtilities::_deriveErrorFromInfo(const qk::Dictionary& info,
                                                                  const std::shared_ptr<ZV_AYOperation>& forMasterRequest) {
    std::shared_ptr<ZV_ZVTransaction> transaction;
    if (const qk::Value* value = info.find(ZV_kZVReturnedTransactionKey))
        transaction = value->objectAs<ZV_ZVTransaction>();
    return _deriveErrorFromTransaction(transaction, forMasterRequest);
}
