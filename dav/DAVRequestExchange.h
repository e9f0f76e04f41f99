// What one exchange of a request knows: the message sent, its stream and body source, and
// what came back. A request makes a new one for its first exchange, for every re-issue after
// a redirection or a challenge, and for every retry, so nothing of an earlier exchange is
// read by mistake by a later one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dav/DAVRequest.h"
#include "QuindleKit/Data.h"
#include "platform/Format.h"
#include "platform/http/HTTPMessage.h"
#include "platform/http/HTTPStream.h"

// The request's body as the stack pulls it, from its own offset, so that it can start again
// when the stack re-sends on a new connection. Detached once its exchange is over, so that a
// stream that is parked or closed later cannot reach the request any more.
class ZV_DAVRequest::BodySource : public qk::HTTPBodySource {
public:
    explicit BodySource(std::weak_ptr<ZV_DAVRequest> request) : request_(std::move(request)) {}

    void detach() {
        std::lock_guard lock(mutex_);
        request_.reset();
    }

    bool open(qk::StreamError* error, bool* openComplete) override {
        if (auto request = target()) return request->_bodyStreamOpen(error, openComplete);
        *openComplete = true;
        return true;
    }
    int64_t read(uint8_t* buffer, size_t length, qk::StreamError* error, bool* atEOF) override {
        if (auto request = target()) return request->_bodyStreamRead(buffer, length, error, atEOF);
        *atEOF = true;
        return 0;
    }
    bool canRead() override {
        if (auto request = target()) return request->_bodyStreamCanRead();
        return false;
    }
    bool rewind() override {
        if (auto request = target()) return request->_bodyStreamRewind();
        return false;
    }
    std::string description() const override {
        std::lock_guard lock(mutex_);
        return qk::format("Body Stream for %@", request_.lock());
    }

private:
    std::shared_ptr<ZV_DAVRequest> target() {
        std::lock_guard lock(mutex_);
        return request_.lock();
    }

    mutable std::mutex mutex_;
    std::weak_ptr<ZV_DAVRequest> request_;
};

struct ZV_DAVRequest::Exchange {
    // A request that has not run yet reports these lengths (-2: never set, -1: none yet).
    static std::shared_ptr<Exchange> beforeFirst() {
        auto exchange = std::make_shared<Exchange>();
        exchange->contentLength.store(-2);
        exchange->readLength.store(-1);
        exchange->putLength.store(-1);
        return exchange;
    }

    // Set when the exchange starts; the response fields once its header has arrived (under
    // the request's exchange lock, so that other threads may read them).
    qk::HTTPMessageRef requestMessage;
    qk::HTTPMessageRef responseMessage;
    uint32_t statusCode = 0;
    std::optional<std::string> statusLine;
    qk::Dictionary headers;

    // Used by the running thread alone.
    qk::HTTPStreamRef stream;
    std::shared_ptr<BodySource> body;
    std::vector<DAVResponseBodyReaderRef> acceptingReaders;
    bool headersHandled = false;
    // Some byte of the response arrived (a failure after it may have followed the server's action).
    bool responseStarted = false;
    // The body could not be read (the upload file changed or went away): not retried.
    std::optional<qk::StreamError> bodyFailure;

    // The body has gone out, or the exchange is over: its source no longer reaches the request.
    void releaseBody() {
        if (body) body->detach();
        body.reset();
    }

    std::atomic<int64_t> contentLength{-1};
    std::atomic<int64_t> readLength{0};
    std::atomic<int64_t> putLength{0};
};
