// The run-loop source base of the web-services layer: an object whose perform runs each time
// the platform run-loop source it owns is signalled and handled. The run loop never owns the
// object; the object owns its platform source and invalidates it when it goes, so a signal
// still pending then is never performed.
#pragma once

#include <memory>
#include <string>

#include "QuindleKit/RunLoop.h"

class QD_WSRunLoopSource {
public:
    QD_WSRunLoopSource() = default;
    QD_WSRunLoopSource(const QD_WSRunLoopSource&) = delete;
    QD_WSRunLoopSource& operator=(const QD_WSRunLoopSource&) = delete;
    virtual ~QD_WSRunLoopSource();

    // The platform source, made on the first call; its perform calls perform().
    const std::shared_ptr<qk::RunLoopSource>& getSourceCreatingIfNecessary();
    // Adds the source (made when needed) to the run loop in the mode, then schedule(). True.
    bool addToRunLoop(const qk::RunLoopRef& runLoop, const std::string& mode);
    // Removes the source from the run loop in the mode when there is one, then cancel(). True.
    bool removeFromRunLoop(const qk::RunLoopRef& runLoop, const std::string& mode);
    // Marks the source for a perform on the next pass of a run loop it is scheduled in.
    void signal();

    virtual std::string description() const;
    virtual void perform() {}
    virtual void schedule(qk::RunLoop& runLoop, const std::string& mode);
    virtual void cancel(qk::RunLoop& runLoop, const std::string& mode);
    // True once the source has handed its result over and has nothing left to perform.
    virtual bool hasFinished() const { return false; }

private:
    std::shared_ptr<qk::RunLoopSource> source_;
};
