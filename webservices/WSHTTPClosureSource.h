// The HTTP transport of a method call: a closure source whose performs build the request, open
// a read stream on the run loop that performs it, collect the body and read the reply. The
// stream and the time-out timer run on the run loop and mode current when the connection
// starts; everything happens on that run loop's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QuindleKit/Data.h"
#include "QuindleKit/RunLoop.h"
#include "QuindleKit/URL.h"
#include "platform/http/HTTPMessage.h"
#include "platform/http/HTTPStream.h"
#include "webservices/WSClosureSource.h"

class QD_HTTPQD_ClosureSource : public QD_ClosureSource {
public:
    enum State : int32_t {
        kUninit = 0,
        kWaitForOpen = 1,
        kReadIntoBuffer = 2,
        kStreamEndEncountered = 3,
        kTimedOut = 4,
    };

    QD_HTTPQD_ClosureSource(QD_WebServiceMethodInvocation* invocation, std::shared_ptr<qk::URL> serviceURL);
    ~QD_HTTPQD_ClosureSource() override;

    std::string description() const override;
    void perform() override;
    void finish() override;

    // Starts the exchange; false (the call finished with a fault) when it cannot.
    bool initConnection();
    void readStreamCallback(qk::HTTPStreamEvent event);
    // Reads what the stream has buffered, never waiting for more.
    void fillReadBuffer();
    // Reads the reply out of the response and finishes.
    void processBuffer();
    void timedOut();

    std::string getMethod() const;       // "/WSPostingMethod", "POST" when absent
    std::string getHttpVersion() const;  // "/WSHTTPVersion", "HTTP/1.1" when absent
    bool getFollowsRedirects() const;    // "/WSHTTPFollowsRedirects", true when absent

    State state() const { return state_; }
    static const char* stateName(int32_t state);

private:
    bool fail(const char* message);
    void cancelTimer();
    void releaseStream();

    State state_ = kUninit;
    std::shared_ptr<qk::URL> serviceURL_;
    qk::HTTPMessageRef request_;
    std::shared_ptr<std::string> responseBody_;
    qk::HTTPStreamRef stream_;
    qk::RunLoopRef runLoop_;
    std::string mode_;
    qk::DataRef requestBody_;  // kept only for the capture of the outgoing body
    bool debugOutHeaders_ = false;
    bool debugOutBody_ = false;
    bool debugInHeaders_ = false;
    bool debugInBody_ = false;
    std::shared_ptr<qk::RunLoopTimer> timer_;
};
