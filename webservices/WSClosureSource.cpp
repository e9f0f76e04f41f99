/*
 * Gives a run-loop source its default behaviour: performing records a fault, and finishing
 * delivers the result once.
 */
#include "webservices/WSClosureSource.h"

#include <utility>

QD_ClosureSource::QD_ClosureSource(QD_WebServiceMethodInvocation* invocation)
    : invocation_(invocation), result_(std::make_unique<QD_WebServiceResult>()) {}

QD_ClosureSource::~QD_ClosureSource() { *alive_ = false; }

void QD_ClosureSource::perform() {
    if (!result_) return;
    result_->becomeFault("QD_ClosureSource::perform not overridden");
    finish();
}

void QD_ClosureSource::finish() {
    // Emptying the member first makes a second finish() do nothing, even from inside the callback.
    std::unique_ptr<QD_WebServiceResult> result = std::move(result_);
    if (result && invocation_) invocation_->doCallback(*result);
}
