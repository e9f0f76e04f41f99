// A run-loop source bound to one method call and one result: it performs the call once and
// hands the result to the call's callback when it finishes.
#pragma once

#include <memory>
#include <string>

#include "webservices/WSMethodInvocation.h"

class QD_ClosureSource : public QD_WSRunLoopSource {
public:
    // The call is not owned: it owns this source and outlives it.
    explicit QD_ClosureSource(QD_WebServiceMethodInvocation* invocation);
    ~QD_ClosureSource() override;

    // The base does no work: the result becomes the fault "QD_ClosureSource::perform not
    // overridden", then finish().
    void perform() override;
    // Takes the result out of the source, hands it to the call's callback and lets it go. The
    // callback may destroy the call, and this source with it: nothing touches the source after.
    virtual void finish();
    bool hasFinished() const override { return !result_; }

protected:
    QD_WebServiceMethodInvocation* invocation() const { return invocation_; }
    // Null once finished.
    QD_WebServiceResult* result() const { return result_.get(); }
    // False once the source is gone: a caller that may have destroyed the source (through
    // finish) checks a copy taken before.
    std::shared_ptr<const bool> aliveToken() const { return alive_; }

private:
    QD_WebServiceMethodInvocation* invocation_;
    std::unique_ptr<QD_WebServiceResult> result_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
