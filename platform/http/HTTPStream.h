// Read streams of the HTTP stack: one request sent (with its body, or a body pulled from a
// body source) and its response read, over libcurl's multi interface driven by the run loop
// the stream is scheduled in. Curl's callbacks only fill buffers and set flags; the client's
// events go out from a run-loop source after curl has returned, so a client may close the
// stream, or start another, from inside its callback.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuindleKit/Object.h"
#include "QuindleKit/RunLoop.h"
#include "QuindleKit/Value.h"
#include "platform/http/HTTPMessage.h"

namespace qk {

// Error domains of the stack and their texts.
inline constexpr int32_t kStreamErrorDomainCustom = -1;
inline constexpr int32_t kStreamErrorDomainPOSIX = 1;           // code: errno
inline constexpr int32_t kStreamErrorDomainPlatformStatus = 2;  // code: kTLSStatus...
inline constexpr int32_t kStreamErrorDomainHTTP = 4;            // code: kHTTPStreamError...
inline constexpr int32_t kStreamErrorDomainOther = 5;           // code: the transport's own
inline constexpr int32_t kStreamErrorDomainNetDB = 12;          // code: a getaddrinfo error (EAI_NONAME)

// Codes of the HTTP domain.
inline constexpr int32_t kHTTPStreamErrorBadResponse = -1;  // bad or truncated response
// A response head line longer than the transport takes (100 KiB), or a head (interim heads
// included) of more than 300 KiB.
inline constexpr int32_t kHTTPStreamErrorResponseHeadTooLarge = -2;
// A response head that did not end within the head time-out (setHeadTimeout).
inline constexpr int32_t kHTTPStreamErrorResponseHeadTimedOut = -3;

// Codes of the platform status domain (TLS).
inline constexpr int32_t kTLSStatusUntrustedCertificate = -1001;
inline constexpr int32_t kTLSStatusHandshakeFailed = -1002;
inline constexpr int32_t kTLSStatusTrustFileUnusable = -1003;
inline constexpr int32_t kTLSStatusOther = -1004;

struct StreamError {
    int32_t domain = 0;
    int32_t code = 0;
    bool isError() const { return domain != 0; }
    bool operator==(const StreamError&) const = default;
};

// "KTPOSIXErrorDomain", "KTOSStatusErrorDomain", "AYNetDBErrorDomain", else "Error domain %i".
std::string streamErrorDomainName(int32_t domain);

enum HTTPStreamEvent : unsigned {
    kHTTPStreamEventNone = 0,
    kHTTPStreamEventOpenCompleted = 1,
    kHTTPStreamEventHasBytesAvailable = 2,
    kHTTPStreamEventErrorOccurred = 8,
    kHTTPStreamEventEndEncountered = 16,
};

// A request body pulled by the stream (the custom body stream). Called on the stream's
// thread, from inside the transfer: a source must not close the stream it feeds.
class HTTPBodySource {
public:
    virtual ~HTTPBodySource() = default;
    // openComplete false would mean "later"; this stack takes every open as complete.
    virtual bool open(StreamError* error, bool* openComplete) {
        (void)error;
        *openComplete = true;
        return true;
    }
    virtual bool openCompleted(StreamError* error) {
        (void)error;
        return true;
    }
    // Fills up to length bytes; the count, 0 with atEOF at the end, or below 0 with the error.
    virtual int64_t read(uint8_t* buffer, size_t length, StreamError* error, bool* atEOF) = 0;
    virtual bool canRead() { return true; }
    // Starts the body again from its first byte, so that the stack can send it once more on a
    // new connection when a reused one was found closed. False when the source cannot: the
    // stream then fails with (kStreamErrorDomainPOSIX, ECONNRESET). Called on the stream's
    // thread, from inside the transfer, as read().
    virtual bool rewind() { return false; }
    virtual void close() {}
    virtual std::string description() const { return "HTTPBodySource"; }
};

class HTTPStream : public Object {
public:
    enum class Status { NotOpen, Open, AtEnd, Closed, Error };
    using Client = std::function<void(const std::shared_ptr<HTTPStream>& stream, HTTPStreamEvent event)>;

    // The request's own body (if any) is sent. nullptr for a message that is not a request.
    static std::shared_ptr<HTTPStream> createForRequest(const HTTPMessage& request);
    // The body is pulled from the source, its length taken from "Content-Length" (chunked
    // without one).
    static std::shared_ptr<HTTPStream> createForStreamedRequest(const HTTPMessage& request,
                                                                std::shared_ptr<HTTPBodySource> body);

    // Properties, set before open.
    void setAttemptPersistentConnection(bool attempt);
    bool attemptPersistentConnection() const;
    // The proxy the system proxy settings choose for the URL (none when they choose none).
    void setProxy(const Dictionary& proxySettings);
    void setProxy(const std::string& host, int port);
    void setFollowRedirects(bool follow);
    // The longest a response head may take from its first byte to its end (zero, the
    // default: no bound). Bytes that trickle in do not extend it; a head that takes longer
    // fails the stream with (kStreamErrorDomainHTTP, kHTTPStreamErrorResponseHeadTimedOut). Each head is timed on its
    // own (an interim 1xx head, the next response after a redirect).
    void setHeadTimeout(std::chrono::milliseconds timeout);

    // Events outside the mask are not delivered; an empty client removes it.
    bool setClient(unsigned events, Client client);
    void schedule(const RunLoopRef& runLoop, const std::string& mode);
    void unschedule(const RunLoopRef& runLoop, const std::string& mode);

    bool open();
    // Bytes of the response body: a count, 0 at the end, below 0 after an error or close.
    // Blocks while nothing is buffered and the response goes on.
    int64_t read(uint8_t* buffer, size_t length);
    // The same read, answered as data that owns the bytes (set when the count is above 0): the
    // stream's own chunk when one is taken whole, so the bytes are not copied again.
    int64_t readData(size_t maxLength, DataRef* data);
    // Never blocks; true once a read would not block.
    bool hasBytesAvailable() const;
    // Any thread, also from inside the stream's own client callback.
    void close();
    StreamError error() const;
    Status status() const;
    // The response's header once its body begins (or it ends): status code, status line and
    // every header field; its URL is the one that answered.
    HTTPMessageRef responseHeader() const;
    // Whether the request went out on a connection that an earlier stream had opened (the
    // transport opened no new connection for it, by its own count). False until the request
    // has been sent, and when the transport sent it again on a new connection. Any thread;
    // settled once the response head has begun or the stream has ended or failed.
    bool connectionWasReused() const;

    // The certificate authorities that TLS peers are verified against: a PEM file, or the
    // system's (nullopt). Process-wide; TLS peers are always verified.
    static void setTrustedCAFile(const std::optional<std::string>& path);
    static std::optional<std::string> trustedCAFile();

    std::string className() const override { return "HTTPStream"; }
    std::string description() const override;

    HTTPStream();
    ~HTTPStream() override;
    HTTPStream(const HTTPStream&) = delete;
    HTTPStream& operator=(const HTTPStream&) = delete;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

using HTTPStreamRef = std::shared_ptr<HTTPStream>;

}  // namespace qk
