#include "requests/MiddlemanDelegate.h"

#include "async/AYOperation.h"
#include "QuindleKit/ZVTransaction.h"

std::shared_ptr<ZV_ZVTransaction> ZV_MiddlemanDelegate::_transaction() const {
    std::lock_guard guard(_fields);
    return _my_transaction.lock();
}

void ZV_MiddlemanDelegate::_setTransaction(const std::shared_ptr<ZV_ZVTransaction>& transaction,
                                           uint64_t generation) {
    std::lock_guard guard(_fields);
    _my_transaction = transaction;
    _generation = generation;
}

bool ZV_MiddlemanDelegate::receivesNotificationNamed(const std::string& name) const {
    return name == ZV_AYMarkNotification || name == ZV_AYOperationEndedNotification;
}

void ZV_MiddlemanDelegate::operation(const std::shared_ptr<ZV_AYOperation>& operation,
                                     const qk::NotificationRef& notify) {
    (void)operation;
    uint64_t generation;
    std::shared_ptr<ZV_ZVTransaction> transaction;  // kept alive for the whole call
    {
        std::lock_guard guard(_fields);
        transaction = _my_transaction.lock();
        generation = _generation;
    }
    if (!transaction || !notify) return;
    const std::string& name = notify->name();

    if (name == ZV_AYMarkNotification) {
        transaction->_setTransactionStarted(true);
        if (transaction->_isSynchronous()) return;
        int64_t tag = 0;
        if (notify->userInfo())
            if (auto value = notify->userInfo()->get(ZV_AYMarkTagKey).integerIf()) tag = *value;
        if (tag == ZV_AYMarkLaunched) {
            std::lock_guard guard(_preHandlerLock);
            if (!_performedPreHandler) {
                transaction->_performPreHandler();
                _performedPreHandler = true;
            }
        }
        return;
    }
    if (name == ZV_AYOperationEndedNotification && !transaction->_isSynchronous() &&
        !transaction->_transactionFinished())
        transaction->_requestEnded(generation);
}

// The transaction's side, kept beside the middleman so that the transaction needs nothing of
// its class.
void ZV_ZVTransaction::_installNewMiddleman() {
    auto middleman = std::make_shared<ZV_MiddlemanDelegate>();
    middleman->_setTransaction(selfRef(), _generation.load());
    ZV_AYOperationRef request;
    {
        std::lock_guard guard(_fields);
        _responseHandler = middleman;
        request = _requestObj;
    }
    if (request) request->setNotificationDelegate(middleman);
}
