// An object whose calls come back as transactions: whether they run on the caller's thread,
// and the host delegate (held weakly) that asynchronous ones report to.
#pragma once

#include <memory>

#include "QuindleKit/Export.h"

class ZV_ZVTransactionDelegate;

class QK_EXPORT ZV_ZVTransactionGenerator {
public:
    virtual ~ZV_ZVTransactionGenerator() = default;
    virtual bool isSynchronous() const = 0;
    virtual void setIsSynchronous(bool synchronous) = 0;
    virtual std::shared_ptr<ZV_ZVTransactionDelegate> transactionDelegate() const = 0;
    virtual void setTransactionDelegate(std::weak_ptr<ZV_ZVTransactionDelegate> delegate) = 0;
};
