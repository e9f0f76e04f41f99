#include "webservices/WSRunLoopSource.h"

QD_WSRunLoopSource::~QD_WSRunLoopSource() {
    if (source_) source_->invalidate();
}

const std::shared_ptr<qk::RunLoopSource>& QD_WSRunLoopSource::getSourceCreatingIfNecessary() {
    // The platform source lives no longer than this object (the destructor invalidates it), so
    // its perform may call back through the plain pointer.
    if (!source_) source_ = qk::RunLoopSource::create([this] { perform(); });
    return source_;
}

bool QD_WSRunLoopSource::addToRunLoop(const qk::RunLoopRef& runLoop, const std::string& mode) {
    if (!runLoop) return false;
    runLoop->addSource(getSourceCreatingIfNecessary(), mode);
    schedule(*runLoop, mode);
    return true;
}

bool QD_WSRunLoopSource::removeFromRunLoop(const qk::RunLoopRef& runLoop, const std::string& mode) {
    if (!runLoop) return false;
    if (source_) {
        runLoop->removeSource(source_, mode);
        cancel(*runLoop, mode);
    }
    return true;
}

void QD_WSRunLoopSource::signal() {
    getSourceCreatingIfNecessary()->signal();
}

std::string QD_WSRunLoopSource::description() const { return "QD_WSRunLoopSource::copyDescription"; }

void QD_WSRunLoopSource::schedule(qk::RunLoop&, const std::string&) {}

void QD_WSRunLoopSource::cancel(qk::RunLoop&, const std::string&) {}
