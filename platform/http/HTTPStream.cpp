#include "platform/http/HTTPStream.h"

#include <curl/curl.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/Format.h"
#include "platform/ProxySettings.h"
#include "platform/http/HTTPBodyQueue.h"
#include "platform/http/HTTPURL.h"

namespace qk {

namespace {

// Bytes buffered before curl is paused; reads below half of it resume the transfer.
constexpr size_t kBufferLimit = 1024 * 1024;

// Curl's send buffer for a request body: each pull from the body source fills up to this much.
// Its default (64 KiB) costs a read of the source and a send per 64 KiB of a large body.
constexpr long kSendBufferSize = 512 * 1024;

// Curl's receive buffer: one read of the socket takes up to this much (curl's largest). Its
// default (16 KiB) costs a read and a poll per 16 KiB of a large body.
constexpr long kReceiveBufferSize = 512 * 1024;

// The most bytes of response head lines (line ends and interim heads included) taken for one
// response: libcurl's own limit, enforced here first so that the error says what happened.
constexpr size_t kMaxResponseHeadBytes = 300 * 1024;

// Owners of libcurl's handles and lists.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, EasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, MultiDeleter>;
using CurlList = std::unique_ptr<curl_slist, ListDeleter>;

// Appends a line; on failure the list is left as it was.
bool appendLine(CurlList& list, const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (!head) return false;
    (void)list.release();  // `head` is the same list, grown (or a new one when it was empty)
    list.reset(head);
    return true;
}

void initCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });  // never cleaned up
}

struct CASetting {
    std::mutex mutex;
    std::optional<std::string> file;
};

CASetting& caSetting() {
    static CASetting* setting = new CASetting;
    return *setting;
}

// Finished persistent streams whose multi handle (and its idle connection) and easy handle
// the next stream for the same endpoint may adopt. Leaf lock: nothing else is locked while it
// is held.
struct IdleEntry {
    std::string key;
    const HTTPStream::Impl* impl;
    std::weak_ptr<HTTPStream> stream;
};

struct IdleRegistry {
    std::mutex mutex;
    std::vector<IdleEntry> entries;
};

IdleRegistry& idleRegistry() {
    static IdleRegistry* registry = new IdleRegistry;
    return *registry;
}

std::string trimOWS(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

std::optional<int64_t> parseLength(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string t = trimOWS(*text);
    if (t.empty() || t.size() > 18) return std::nullopt;
    int64_t n = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

std::string streamErrorDomainName(int32_t domain) {
    switch (domain) {
        case kStreamErrorDomainPOSIX: return "KTPOSIXErrorDomain";
        case kStreamErrorDomainPlatformStatus: return "KTOSStatusErrorDomain";
        case kStreamErrorDomainNetDB: return "AYNetDBErrorDomain";
        default: return format("Error domain %i", domain);
    }
}

struct HTTPStream::Impl {
    std::weak_ptr<HTTPStream> self;

    // The request.
    HTTPMessageRef request;
    http::URLParts url;
    DataRef body;
    std::shared_ptr<HTTPBodySource> bodySource;
    bool hasBody = false;
    int64_t uploadLength = -1;
    size_t bodyOffset = 0;
    bool bodyOpened = false, bodyEOF = false;
    StreamError bodyError;

    // Properties.
    bool persistent = false;
    bool follow = false;
    std::optional<ProxyServer> proxy;

    // Client and scheduling.
    unsigned mask = 0;
    Client client;
    RunLoopRef runLoop;
    std::set<std::string> modes;
    std::shared_ptr<RunLoopSource> eventSource;
    std::map<curl_socket_t, std::shared_ptr<RunLoopFileDescriptorSource>> sockets;
    std::shared_ptr<RunLoopTimer> timer;
    std::shared_ptr<RunLoopTimer> resumeTimer;

    // Transfer. `mutex` is held whenever curl runs; inCurl marks that we are inside a curl
    // call on the stream's thread, where cleaning up must wait until curl has returned.
    mutable std::recursive_mutex mutex;
    std::mutex wakeMutex;  // guards `multi` for curl_multi_wakeup from other threads
    std::atomic<bool> closing{false};
    bool inCurl = false;
    bool deferredClose = false;
    // Declared so that the multi handle goes first, then the easy one, then the lists it uses.
    CurlList headers;
    CurlList proxyHeaders;
    CurlEasy easy;
    CurlMulti multi;
    bool attached = false;
    Status status = Status::NotOpen;
    bool offered = false;
    std::string reuseKey;

    // Response.
    HTTPBodyQueue received;  // the response body read from the connection, not yet taken
    uint64_t consumed = 0;
    bool recvPaused = false;
    bool bodyOutOfMemory = false;  // a chunk could not be made: the transfer ends with ENOMEM
    std::optional<int> parsingStatus;
    std::string parsingLine, parsingVersion;
    std::vector<HTTPMessage::Field> parsingFields;
    HTTPMessageRef lastComplete, response, connectFailure;
    bool headersFinal = false;
    bool tunnel = false, tunnelUp = false;
    bool done = false;
    StreamError error;
    // Whether the request went out on a connection an earlier transfer had opened; read from
    // any thread.
    std::atomic<bool> reused{false};

    // The response head being received: open from its first byte to its empty line, timed
    // against headTimeout. Its first byte is seen by curl's start-transfer time for a request
    // without a body (for one with a body curl sets that time when the upload begins), by
    // the socket turning readable once the whole body was handed over for one with a body,
    // and by its status line in any case.
    std::chrono::milliseconds headTimeout{0};
    bool headOpen = false;
    bool finalHeadDone = false;    // of the request as last sent
    bool headCut = false;          // a head was open when its connection went away
    curl_off_t headStartSeen = 0;  // curl's start-transfer time that opened a head already
    std::chrono::steady_clock::time_point headDeadline;
    std::shared_ptr<RunLoopTimer> headTimer;
    size_t headBytes = 0;  // of the heads of the current response
    bool headTooLarge = false;

    // Events.
    bool openDelivered = false, bytesPending = false, endDelivered = false;

    size_t buffered() const { return received.size(); }

    bool eventsPending() const {
        return (!openDelivered && headersFinal) || (bytesPending && buffered() > 0) ||
               (done && buffered() == 0 && !endDelivered);
    }

    void signalIfPending() {
        if (eventSource && status != Status::Closed && eventsPending()) eventSource->signal();
    }

    // --- scheduling helpers (mutex held) -------------------------------------------------
    template <class T, class Add>
    void addToModes(const std::shared_ptr<T>& item, Add add) {
        if (!runLoop || !item) return;
        for (const auto& mode : modes) add(*runLoop, item, mode);
    }
    void addSocketSource(const std::shared_ptr<RunLoopFileDescriptorSource>& s) {
        addToModes(s, [](RunLoop& rl, const auto& i, const std::string& m) { rl.addFileDescriptorSource(i, m); });
    }
    void addTimer(const std::shared_ptr<RunLoopTimer>& t) {
        addToModes(t, [](RunLoop& rl, const auto& i, const std::string& m) { rl.addTimer(i, m); });
    }

    // --- curl callbacks ------------------------------------------------------------------
    static int socketCallback(CURL*, curl_socket_t s, int what, void* userp, void*) {
        if (auto* impl = static_cast<Impl*>(userp)) impl->updateSocket(s, what);
        return 0;
    }

    void updateSocket(curl_socket_t s, int what) {
        auto it = sockets.find(s);
        if (what == CURL_POLL_REMOVE) {
            // The connection is gone: a head that comes now comes on another one, for the
            // request sent again. Whether this one was cut off matters if the transfer ends.
            if (headOpen) {
                closeHead();
                headCut = true;
            }
            if (it != sockets.end()) {
                it->second->invalidate();
                sockets.erase(it);
            }
            return;
        }
        unsigned interest = ((what & CURL_POLL_IN) ? RunLoopFileDescriptorSource::kRead : 0u) |
                            ((what & CURL_POLL_OUT) ? RunLoopFileDescriptorSource::kWrite : 0u);
        if (it != sockets.end()) {
            it->second->setInterest(interest);
            return;
        }
        std::weak_ptr<HTTPStream> weak = self;
        auto source = RunLoopFileDescriptorSource::create(s, interest, [weak](int fd, unsigned events) {
            if (auto stream = weak.lock()) stream->impl_->onSocket(fd, events);
        });
        sockets[s] = source;
        addSocketSource(source);
    }

    static int timerCallback(CURLM*, long timeoutMs, void* userp) {
        if (auto* impl = static_cast<Impl*>(userp)) impl->setTimer(timeoutMs);
        return 0;
    }

    void setTimer(long timeoutMs) {
        if (timer) timer->invalidate();
        timer.reset();
        if (timeoutMs < 0) return;
        std::weak_ptr<HTTPStream> weak = self;
        timer = RunLoopTimer::createAfter(static_cast<double>(timeoutMs) / 1000.0, [weak] {
            if (auto stream = weak.lock()) stream->impl_->onTimer();
        });
        addTimer(timer);
    }

    static size_t headerCallback(char* data, size_t size, size_t count, void* userp) {
        auto* impl = static_cast<Impl*>(userp);
        size_t total = size * count;
        if (!impl->headersFinal) {
            // Counted as curl counts, but refused on the line before curl would refuse it, so
            // that the failure is known for what it is.
            if (impl->headBytes + total > kMaxResponseHeadBytes) {
                impl->headTooLarge = true;
                return 0;  // curl ends the transfer
            }
            impl->headBytes += total;
        }
        impl->headerLine(std::string_view(data, total));
        return total;
    }

    void headerLine(std::string_view line) {
        if (headersFinal) return;  // trailers
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            size_t sp = line.find(' ');
            parsingVersion = std::string(line.substr(0, sp));
            int code = 0;
            if (sp != std::string_view::npos)
                for (size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
                    code = code * 10 + (line[i] - '0');
            parsingStatus = code;
            parsingLine = std::string(line);
            parsingFields.clear();
            openHead();
            noteConnection();  // the request has gone out
            return;
        }
        if (!parsingStatus) return;
        if (line.empty()) {
            auto message = HTTPMessage::createResponse(*parsingStatus, parsingLine, parsingVersion);
            for (const auto& [n, v] : parsingFields) message->addHeaderField(n, v);  // unsafe ones dropped
            parsingFields.clear();
            int code = *parsingStatus;
            parsingStatus.reset();
            closeHead();
            if (code < 100 || code >= 200) {
                headBytes = 0;  // curl counts interim heads with the final one
                finalHeadDone = true;
            }
            if (code >= 100 && code < 200) return;  // informational
            if (tunnel && !tunnelUp) {
                if (code >= 200 && code < 300)
                    tunnelUp = true;
                else
                    connectFailure = message;
                return;
            }
            lastComplete = message;
            return;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !parsingFields.empty()) {
            parsingFields.back().second += " " + trimOWS(line);
            return;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        parsingFields.emplace_back(std::string(line.substr(0, colon)), trimOWS(line.substr(colon + 1)));
    }

    void finalizeHeaders() {
        if (headersFinal || !lastComplete) return;
        response = lastComplete;
        char* effective = nullptr;
        if (curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            response->setURL(effective);
        else
            response->setURL(request->url());
        headersFinal = true;
    }

    static size_t writeCallback(char* data, size_t size, size_t count, void* userp) {
        auto* impl = static_cast<Impl*>(userp);
        size_t total = size * count;
        impl->finalizeHeaders();
        if (impl->buffered() >= kBufferLimit) {
            impl->recvPaused = true;
            return CURL_WRITEFUNC_PAUSE;  // curl keeps the bytes and hands them over again
        }
        if (!impl->received.append(reinterpret_cast<const uint8_t*>(data), total)) {
            impl->bodyOutOfMemory = true;
            return 0;  // curl ends the transfer with a write error
        }
        impl->bytesPending = true;
        return total;
    }

    static size_t readCallback(char* out, size_t size, size_t count, void* userp) {
        return static_cast<Impl*>(userp)->readBody(reinterpret_cast<uint8_t*>(out), size * count);
    }

    size_t readBody(uint8_t* out, size_t capacity) {
        if (!bodySource) {
            size_t length = body ? static_cast<size_t>(body->length()) : 0;
            size_t n = std::min(capacity, length - std::min(length, bodyOffset));
            if (n) std::memcpy(out, body->bytes() + bodyOffset, n);
            bodyOffset += n;
            return n;
        }
        if (bodyEOF) return 0;
        if (!bodyOpened) {
            bodyOpened = true;
            bool complete = true;
            StreamError e;
            if (!bodySource->open(&e, &complete) || !bodySource->openCompleted(&e)) {
                bodyError = e.isError() ? e : StreamError{kStreamErrorDomainPOSIX, EIO};
                return CURL_READFUNC_ABORT;
            }
        }
        StreamError e;
        bool eof = false;
        int64_t n = bodySource->read(out, capacity, &e, &eof);
        if (n < 0) {
            bodyError = e.isError() ? e : StreamError{kStreamErrorDomainPOSIX, EIO};
            return CURL_READFUNC_ABORT;
        }
        bodyEOF = eof;
        if (n == 0 && !eof) {
            // Nothing yet: pause the upload and look again shortly.
            std::weak_ptr<HTTPStream> weak = self;
            if (resumeTimer) resumeTimer->invalidate();
            resumeTimer = RunLoopTimer::createAfter(0.005, [weak] {
                if (auto stream = weak.lock()) stream->impl_->resumeUpload();
            });
            addTimer(resumeTimer);
            return CURL_READFUNC_PAUSE;
        }
        return static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(capacity)));
    }

    // Curl rewinds the body to send the request again on a new connection (a reused one was
    // found closed under it). On the stream's thread, inside curl, as readBody.
    static int seekCallback(void* userp, curl_off_t position, int origin) {
        auto* impl = static_cast<Impl*>(userp);
        if (origin != SEEK_SET || position < 0) return CURL_SEEKFUNC_CANTSEEK;
        impl->resending();
        if (!impl->bodySource) {
            impl->bodyOffset = static_cast<size_t>(position);
            return CURL_SEEKFUNC_OK;
        }
        if (position != 0) return CURL_SEEKFUNC_CANTSEEK;
        if (!impl->bodyOpened) return CURL_SEEKFUNC_OK;  // nothing read from it yet
        if (!impl->bodySource->rewind()) return CURL_SEEKFUNC_CANTSEEK;
        impl->bodyEOF = false;
        return CURL_SEEKFUNC_OK;
    }

    // The request goes out again (a new connection, a redirect that keeps the body).
    void resending() {
        closeHead();
        finalHeadDone = false;
    }

    // --- the response head and the connection (mutex held) -----------------------------
    curl_off_t startTransferTime() const {
        curl_off_t t = 0;
        if (!easy || curl_easy_getinfo(easy.get(), CURLINFO_STARTTRANSFER_TIME_T, &t) != CURLE_OK) return 0;
        return t;
    }

    void openHead() {
        if (headOpen) return;
        headOpen = true;
        headCut = false;
        headStartSeen = startTransferTime();
        if (headTimeout.count() <= 0) return;
        headDeadline = std::chrono::steady_clock::now() + headTimeout;
        armHeadTimer(headTimeout);
    }

    void closeHead() {
        headOpen = false;
        headStartSeen = startTransferTime();
        if (headTimer) headTimer->invalidate();
        headTimer.reset();
    }

    // After curl has run, for a request without a body: curl's line-by-line header callback
    // says nothing of a head that has begun but not yet finished its first line; its
    // start-transfer time does.
    void noteResponseBytes() {
        if (hasBody || headOpen || done || status == Status::Closed) return;
        curl_off_t t = startTransferTime();
        if (t > 0 && t != headStartSeen) openHead();
    }

    bool bodyHandedOver() const {
        if (bodySource) return bodyEOF;
        return bodyOffset >= static_cast<size_t>(body ? body->length() : 0);
    }

    // Before curl reads, for a request with a body: bytes waiting on the connection after the
    // whole body was handed over are the response's.
    void noteReadable(bool readable) {
        if (readable && hasBody && !headOpen && !finalHeadDone && !done && bodyHandedOver()) openHead();
    }

    // The same for a blocking read, which sees no socket events: a look at curl's sockets.
    void pollReadable() {
        if (!hasBody || headOpen || finalHeadDone || done || !bodyHandedOver()) return;
        std::vector<pollfd> fds;
        for (const auto& [fd, source] : sockets) fds.push_back({fd, POLLIN, 0});
        if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0)
            for (const auto& p : fds) noteReadable((p.revents & POLLIN) != 0);
    }

    void armHeadTimer(std::chrono::steady_clock::duration after) {
        if (headTimer) headTimer->invalidate();
        std::weak_ptr<HTTPStream> weak = self;
        headTimer = RunLoopTimer::createAfter(std::chrono::duration<double>(after).count(), [weak] {
            if (auto stream = weak.lock()) stream->impl_->onHeadTimer();
        });
        addTimer(headTimer);
    }

    void onHeadTimer() {
        std::lock_guard lock(mutex);
        if (status == Status::Closed || done || !headOpen) return;
        auto now = std::chrono::steady_clock::now();
        if (now < headDeadline) {
            armHeadTimer(headDeadline - now);
            return;
        }
        failTransfer({kStreamErrorDomainHTTP, kHTTPStreamErrorResponseHeadTimedOut});
        signalIfPending();
    }

    // A blocking read has no run loop to fire the timer: it looks itself.
    void checkHeadDeadline() {
        if (headOpen && !done && headTimeout.count() > 0 && std::chrono::steady_clock::now() >= headDeadline)
            failTransfer({kStreamErrorDomainHTTP, kHTTPStreamErrorResponseHeadTimedOut});
    }

    // Ends the transfer from outside curl; its connection, half read, is closed.
    void failTransfer(StreamError e) {
        closeHead();
        done = true;
        error = e;
        if (!attached) return;
        attached = false;
        runCurl([&] { curl_multi_remove_handle(multi.get(), easy.get()); });
    }

    // From curl's own count once the request has gone out: no new connection means reuse.
    void noteConnection() {
        long sent = 0, connects = 0;
        if (!easy || curl_easy_getinfo(easy.get(), CURLINFO_REQUEST_SIZE, &sent) != CURLE_OK || sent <= 0) return;
        if (curl_easy_getinfo(easy.get(), CURLINFO_NUM_CONNECTS, &connects) != CURLE_OK) return;
        reused.store(connects == 0);
    }

    // --- driving (mutex held) ----------------------------------------------------------
    template <class F>
    void runCurl(F f) {
        bool outer = !inCurl;
        inCurl = true;
        f();
        if (!outer) return;
        processMessages();
        inCurl = false;
        if (deferredClose) cleanup();
    }

    void processMessages() {
        if (!multi) return;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy.get()) finish(msg->data.result);
        }
    }

    StreamError mapError(CURLcode result, bool inHead) {
        if (headTooLarge) return {kStreamErrorDomainHTTP, kHTTPStreamErrorResponseHeadTooLarge};
        long osErrno = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &osErrno);
        int e = static_cast<int>(osErrno);
        switch (result) {
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY: return {kStreamErrorDomainNetDB, EAI_NONAME};
            case CURLE_COULDNT_CONNECT: return {kStreamErrorDomainPOSIX, e ? e : ECONNREFUSED};
            case CURLE_OPERATION_TIMEDOUT: return {kStreamErrorDomainPOSIX, ETIMEDOUT};
            case CURLE_SEND_ERROR: return {kStreamErrorDomainPOSIX, e ? e : EPIPE};
            case CURLE_RECV_ERROR:
                return e ? StreamError{kStreamErrorDomainPOSIX, e} : StreamError{kStreamErrorDomainHTTP, kHTTPStreamErrorBadResponse};
            case CURLE_GOT_NOTHING: return {kStreamErrorDomainPOSIX, ECONNRESET};
            // The reused connection was closed under the request and its body cannot be sent
            // again here: a transport failure that the request layer retries.
            case CURLE_SEND_FAIL_REWIND: return {kStreamErrorDomainPOSIX, ECONNRESET};
            // A header line beyond CURL_MAX_HTTP_HEADER is reported as out of memory.
            case CURLE_OUT_OF_MEMORY:
                return inHead ? StreamError{kStreamErrorDomainHTTP, kHTTPStreamErrorResponseHeadTooLarge}
                              : StreamError{kStreamErrorDomainPOSIX, ENOMEM};
#if LIBCURL_VERSION_NUM >= 0x080600
            case CURLE_TOO_LARGE: return {kStreamErrorDomainHTTP, kHTTPStreamErrorResponseHeadTooLarge};
#endif
            case CURLE_PARTIAL_FILE:
            case CURLE_WEIRD_SERVER_REPLY:
            case CURLE_UNSUPPORTED_PROTOCOL:
            case CURLE_BAD_CONTENT_ENCODING:
            case CURLE_HTTP2:
            case CURLE_HTTP2_STREAM:
            case CURLE_RANGE_ERROR: return {kStreamErrorDomainHTTP, kHTTPStreamErrorBadResponse};
            case CURLE_PEER_FAILED_VERIFICATION: return {kStreamErrorDomainPlatformStatus, kTLSStatusUntrustedCertificate};
            case CURLE_SSL_CONNECT_ERROR: return {kStreamErrorDomainPlatformStatus, kTLSStatusHandshakeFailed};
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_CRL_BADFILE: return {kStreamErrorDomainPlatformStatus, kTLSStatusTrustFileUnusable};
            case CURLE_SSL_ENGINE_NOTFOUND:
            case CURLE_SSL_ENGINE_SETFAILED:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_ENGINE_INITFAILED:
            case CURLE_USE_SSL_FAILED:
            case CURLE_SSL_SHUTDOWN_FAILED:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            case CURLE_SSL_INVALIDCERTSTATUS:
            case CURLE_SSL_CLIENTCERT: return {kStreamErrorDomainPlatformStatus, kTLSStatusOther};
            case CURLE_WRITE_ERROR:
                return bodyOutOfMemory ? StreamError{kStreamErrorDomainPOSIX, ENOMEM} : StreamError{kStreamErrorDomainPOSIX, EIO};
            case CURLE_ABORTED_BY_CALLBACK:
            case CURLE_READ_ERROR:
                return bodyError.isError() ? bodyError : StreamError{kStreamErrorDomainPOSIX, EIO};
            default: return {kStreamErrorDomainOther, static_cast<int32_t>(result)};
        }
    }

    void finish(CURLcode result) {
        if (done) return;
        noteResponseBytes();  // a head whose first bytes came with the end
        noteConnection();
        bool inHead = headOpen || headCut;
        closeHead();
        done = true;
        if (result == CURLE_OK) {
            finalizeHeaders();
            if (!response) error = {kStreamErrorDomainHTTP, kHTTPStreamErrorBadResponse};
        } else if (connectFailure) {
            // The proxy refused the tunnel (a 407 among others): the caller sees its answer.
            response = connectFailure;
            response->setURL(request->url());
            headersFinal = true;
        } else {
            error = mapError(result, inHead);
        }
        if (result == CURLE_OK && persistent && attached) {
            curl_multi_remove_handle(multi.get(), easy.get());
            attached = false;
            offered = true;
            auto& registry = idleRegistry();
            std::lock_guard lock(registry.mutex);
            registry.entries.push_back({reuseKey, this, self});
        }
    }

    void onSocket(int fd, unsigned events) {
        std::lock_guard lock(mutex);
        if (status == Status::Closed || !multi || !attached) return;
        int mask = ((events & RunLoopFileDescriptorSource::kRead) ? CURL_CSELECT_IN : 0) |
                   ((events & RunLoopFileDescriptorSource::kWrite) ? CURL_CSELECT_OUT : 0) |
                   ((events & RunLoopFileDescriptorSource::kError) ? CURL_CSELECT_ERR : 0);
        int running = 0;
        noteReadable((events & RunLoopFileDescriptorSource::kRead) != 0);
        runCurl([&] { curl_multi_socket_action(multi.get(), fd, mask, &running); });
        noteResponseBytes();
        signalIfPending();
    }

    void onTimer() {
        std::lock_guard lock(mutex);
        if (status == Status::Closed || !multi || !attached) return;
        int running = 0;
        runCurl([&] { curl_multi_socket_action(multi.get(), CURL_SOCKET_TIMEOUT, 0, &running); });
        noteResponseBytes();
        signalIfPending();
    }

    void resumeUpload() {
        std::lock_guard lock(mutex);
        if (status == Status::Closed || !easy || !attached) return;
        runCurl([&] { curl_easy_pause(easy.get(), CURLPAUSE_CONT); });
        noteResponseBytes();
        signalIfPending();
    }

    // Drives the transfer on the calling thread until something changes (blocking read).
    void driveBlocking() {
        int running = 0;
        auto wait = std::chrono::milliseconds(1000);
        if (headOpen && headTimeout.count() > 0)
            wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(headDeadline - std::chrono::steady_clock::now()),
                              std::chrono::milliseconds(0), wait);
        runCurl([&] {
            int ready = 0;
            curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), &ready);
            pollReadable();
            curl_multi_perform(multi.get(), &running);
        });
        noteResponseBytes();
        checkHeadDeadline();
    }

    // --- event delivery (run-loop source) -----------------------------------------------
    void dispatchEvents() {
        auto stream = self.lock();
        if (!stream) return;
        constexpr int kOffersPerPass = 8;
        int offers = 0;
        for (;;) {
            HTTPStreamEvent event = kHTTPStreamEventNone;
            Client call;
            uint64_t consumedBefore = 0;
            {
                std::lock_guard lock(mutex);
                if (status == Status::Closed) return;
                if (!openDelivered && headersFinal) {
                    openDelivered = true;
                    event = kHTTPStreamEventOpenCompleted;
                } else if (bytesPending && buffered() > 0) {
                    bytesPending = false;
                    event = kHTTPStreamEventHasBytesAvailable;
                } else if (done && buffered() == 0 && !endDelivered) {
                    endDelivered = true;
                    event = error.isError() ? kHTTPStreamEventErrorOccurred : kHTTPStreamEventEndEncountered;
                } else {
                    return;
                }
                if (!(mask & event) || !client) continue;
                call = client;
                consumedBefore = consumed;
            }
            call(stream, event);
            if (event == kHTTPStreamEventHasBytesAvailable) {
                std::lock_guard lock(mutex);
                if (status == Status::Closed) return;
                if (buffered() > 0) {
                    // Bytes left: offer them again while the client is reading, in this pass
                    // for a few rounds (what is buffered is bounded), then on the next one so
                    // that the run loop's other sources get their turn.
                    if (consumed == consumedBefore) return;
                    bytesPending = true;
                    if (++offers < kOffersPerPass) continue;
                    eventSource->signal();
                    return;
                }
            }
        }
    }

    // --- teardown (mutex held, not inside curl) ------------------------------------------
    void cleanup() {
        deferredClose = false;
        status = Status::Closed;
        if (eventSource) eventSource->invalidate();
        for (auto& [fd, source] : sockets) source->invalidate();
        sockets.clear();
        for (auto* t : {&timer, &resumeTimer, &headTimer}) {
            if (*t) (*t)->invalidate();
            t->reset();
        }
        if (multi) {
            curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, nullptr);
            curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, nullptr);
            if (attached) curl_multi_remove_handle(multi.get(), easy.get());
            attached = false;
            std::lock_guard wake(wakeMutex);
            multi.reset();
        }
        easy.reset();
        headers.reset();
        proxyHeaders.reset();
        received.clear();
    }

    void withdraw() {
        auto& registry = idleRegistry();
        std::lock_guard lock(registry.mutex);
        std::erase_if(registry.entries, [&](const IdleEntry& e) { return e.impl == this; });
    }

    // The handles of a finished stream for the same endpoint: its multi handle (and so its
    // idle connection) and its easy handle, which setUp resets before use; or none.
    struct Handles {
        CurlMulti multi;
        CurlEasy easy;
    };
    Handles adopt() {
        for (;;) {
            std::shared_ptr<HTTPStream> candidate;
            {
                auto& registry = idleRegistry();
                std::lock_guard lock(registry.mutex);
                auto it = std::find_if(registry.entries.rbegin(), registry.entries.rend(),
                                       [&](const IdleEntry& e) { return e.key == reuseKey; });
                if (it == registry.entries.rend()) return {};
                candidate = it->stream.lock();
                registry.entries.erase(std::next(it).base());
            }
            if (!candidate) continue;
            Impl& other = *candidate->impl_;
            std::unique_lock lock(other.mutex, std::try_to_lock);
            if (!lock.owns_lock() || !other.offered || !other.multi || other.status == Status::Closed) continue;
            for (auto& [fd, source] : other.sockets) source->invalidate();
            other.sockets.clear();
            if (other.timer) other.timer->invalidate();
            other.timer.reset();
            other.offered = false;
            Handles handles;
            handles.easy = std::move(other.easy);
            std::lock_guard wake(other.wakeMutex);
            handles.multi = std::move(other.multi);
            return handles;
        }
    }

    // A read of at most `length` buffered bytes by `take` (which answers the count, or -1
    // when memory ran out: the transfer then fails with ENOMEM), blocking while nothing is
    // buffered and the response goes on.
    template <class Take>
    int64_t readBuffered(size_t length, Take take) {
        std::lock_guard lock(mutex);
        if (status == Status::NotOpen || status == Status::Closed || inCurl) return -1;
        while (buffered() == 0 && !done && multi && attached && !closing.load()) driveBlocking();
        if (status == Status::Closed || closing.load()) return -1;
        if (buffered() > 0) {
            if (length == 0) return 0;
            const int64_t n = take(received, length);
            if (n < 0) {
                // Out of memory: the body cannot go on, and the client hears of it.
                received.clear();
                failTransfer({kStreamErrorDomainPOSIX, ENOMEM});
                signalIfPending();
                return -1;
            }
            consumed += static_cast<uint64_t>(n);
            if (recvPaused && buffered() < kBufferLimit / 2 && attached) {
                recvPaused = false;
                runCurl([&] { curl_easy_pause(easy.get(), CURLPAUSE_CONT); });
            }
            signalIfPending();
            return n;
        }
        if (error.isError() || !done) {
            status = Status::Error;
            return -1;
        }
        status = Status::AtEnd;
        return 0;
    }

    bool setUp(CurlEasy reusable);
};

// Every option of the request is set here. A reused easy handle is reset first, so that
// nothing of its earlier request (headers, method, upload, proxy, callbacks, private pointer)
// carries over; the reset keeps only its caches (connections live in the multi handle).
bool HTTPStream::Impl::setUp(CurlEasy reusable) {
    if (reusable) {
        curl_easy_reset(reusable.get());
        easy = std::move(reusable);
    } else {
        easy.reset(curl_easy_init());
    }
    if (!easy) return false;
    CURL* e = easy.get();
    std::string target = url.scheme + "://" + (url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host) +
                         (url.explicitPort ? ":" + std::to_string(url.port) : "") + url.target;
    curl_easy_setopt(e, CURLOPT_URL, target.c_str());  // without any user info: no transport auth
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, persistent ? 0L : 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (auto ca = HTTPStream::trustedCAFile()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, ca->c_str());
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    // Never the environment's proxies: only the one chosen for this stream.
    std::string proxyText;
    if (proxy) {
        std::string host = proxy->host.find(':') != std::string::npos ? "[" + proxy->host + "]" : proxy->host;
        proxyText = "http://" + host + ":" + std::to_string(proxy->port);
        curl_easy_setopt(e, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    }
    curl_easy_setopt(e, CURLOPT_PROXY, proxyText.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    tunnel = proxy && url.isHTTPS();

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::headerCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::writeCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferSize);

    const std::string& method = request->method();
    if (hasBody) {
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::readCallback);
        curl_easy_setopt(e, CURLOPT_READDATA, this);
        curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Impl::seekCallback);
        curl_easy_setopt(e, CURLOPT_SEEKDATA, this);
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(uploadLength));
        curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kSendBufferSize);
        if (method != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    bool hasAccept = false, hasExpect = false;
    for (const auto& [name, value] : request->allHeaderFields()) {
        if (hasBody && HTTPMessage::namesEqual(name, "Content-Length")) continue;  // from the upload length
        if (HTTPMessage::namesEqual(name, "Proxy-Authorization")) {
            // Only ever to the proxy (in the CONNECT of a tunnel), never to the origin.
            if (proxy && !appendLine(proxyHeaders, name + ": " + value)) return false;
            continue;
        }
        hasAccept = hasAccept || HTTPMessage::namesEqual(name, "Accept");
        hasExpect = hasExpect || HTTPMessage::namesEqual(name, "Expect");
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        if (!appendLine(headers, line)) return false;
    }
    if (!hasAccept && !appendLine(headers, "Accept:")) return false;
    if (!hasExpect && !appendLine(headers, "Expect:")) return false;
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    curl_easy_setopt(e, CURLOPT_PROXYHEADER, proxyHeaders.get());
    return true;
}

// --- HTTPStream ---------------------------------------------------------------------------

HTTPStream::HTTPStream() : impl_(std::make_unique<Impl>()) {}

HTTPStream::~HTTPStream() {
    impl_->withdraw();
    std::lock_guard lock(impl_->mutex);
    if (impl_->status != Status::Closed) impl_->cleanup();
}

std::shared_ptr<HTTPStream> HTTPStream::createForRequest(const HTTPMessage& request) {
    auto url = http::parseURL(request.url());
    if (!request.isRequest() || !url) return nullptr;
    initCurl();
    auto stream = std::make_shared<HTTPStream>();
    Impl& impl = *stream->impl_;
    impl.self = stream;
    impl.request = request.copy();
    impl.url = *url;
    impl.body = request.body();
    impl.hasBody = impl.body != nullptr;
    impl.uploadLength = impl.body ? static_cast<int64_t>(impl.body->length()) : -1;
    std::weak_ptr<HTTPStream> weak = stream;
    impl.eventSource = RunLoopSource::create([weak] {
        if (auto s = weak.lock()) s->impl_->dispatchEvents();
    });
    return stream;
}

std::shared_ptr<HTTPStream> HTTPStream::createForStreamedRequest(const HTTPMessage& request,
                                                                 std::shared_ptr<HTTPBodySource> body) {
    if (!body) return nullptr;
    auto stream = createForRequest(request);
    if (!stream) return nullptr;
    Impl& impl = *stream->impl_;
    impl.body.reset();
    impl.bodySource = std::move(body);
    impl.hasBody = true;
    impl.uploadLength = parseLength(request.headerField("Content-Length")).value_or(-1);
    return stream;
}

void HTTPStream::setAttemptPersistentConnection(bool attempt) {
    std::lock_guard lock(impl_->mutex);
    impl_->persistent = attempt;
}

bool HTTPStream::attemptPersistentConnection() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->persistent;
}

void HTTPStream::setProxy(const Dictionary& proxySettings) {
    std::lock_guard lock(impl_->mutex);
    impl_->proxy = proxyForURL(proxySettings, impl_->request->url());
}

void HTTPStream::setProxy(const std::string& host, int port) {
    std::lock_guard lock(impl_->mutex);
    if (host.empty() || port < 1 || port > 65535)
        impl_->proxy.reset();
    else
        impl_->proxy = ProxyServer{host, port};
}

void HTTPStream::setFollowRedirects(bool follow) {
    std::lock_guard lock(impl_->mutex);
    impl_->follow = follow;
}

void HTTPStream::setHeadTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(impl_->mutex);
    impl_->headTimeout = std::max(timeout, std::chrono::milliseconds(0));
}

bool HTTPStream::setClient(unsigned events, Client client) {
    Client old;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->status == Status::Closed && client) return false;
        old = std::move(impl_->client);
        impl_->client = std::move(client);
        impl_->mask = impl_->client ? events : 0;
        impl_->signalIfPending();
    }
    return true;  // the old client is released outside the lock
}

void HTTPStream::schedule(const RunLoopRef& runLoop, const std::string& mode) {
    if (!runLoop) return;
    std::lock_guard lock(impl_->mutex);
    Impl& impl = *impl_;
    if (impl.status == Status::Closed) return;
    if (impl.runLoop && impl.runLoop != runLoop) {
        for (const auto& m : std::set<std::string>(impl.modes)) unschedule(impl.runLoop, m);
    }
    impl.runLoop = runLoop;
    if (!impl.modes.insert(mode).second) return;
    runLoop->addSource(impl.eventSource, mode);
    for (auto& [fd, source] : impl.sockets) runLoop->addFileDescriptorSource(source, mode);
    if (impl.timer && impl.timer->isValid()) runLoop->addTimer(impl.timer, mode);
    if (impl.resumeTimer && impl.resumeTimer->isValid()) runLoop->addTimer(impl.resumeTimer, mode);
    if (impl.headTimer && impl.headTimer->isValid()) runLoop->addTimer(impl.headTimer, mode);
    impl.signalIfPending();
}

void HTTPStream::unschedule(const RunLoopRef& runLoop, const std::string& mode) {
    std::lock_guard lock(impl_->mutex);
    Impl& impl = *impl_;
    if (!runLoop || impl.runLoop != runLoop || !impl.modes.erase(mode)) return;
    runLoop->removeSource(impl.eventSource, mode);
    for (auto& [fd, source] : impl.sockets) runLoop->removeFileDescriptorSource(source, mode);
    if (impl.timer) runLoop->removeTimer(impl.timer, mode);
    if (impl.resumeTimer) runLoop->removeTimer(impl.resumeTimer, mode);
    if (impl.headTimer) runLoop->removeTimer(impl.headTimer, mode);
    if (impl.modes.empty()) impl.runLoop.reset();
}

bool HTTPStream::open() {
    std::lock_guard lock(impl_->mutex);
    Impl& impl = *impl_;
    if (impl.status != Status::NotOpen) return false;
    impl.reuseKey = impl.url.scheme + "://" + impl.url.authority() +
                    (impl.proxy ? " via " + impl.proxy->host + ":" + std::to_string(impl.proxy->port) : "");
    Impl::Handles adopted;
    if (impl.persistent) adopted = impl.adopt();
    if (!impl.setUp(std::move(adopted.easy))) return false;
    CurlMulti multi = std::move(adopted.multi);
    if (!multi) multi.reset(curl_multi_init());
    if (!multi) return false;
    CURLM* m = multi.get();
    {
        std::lock_guard wake(impl.wakeMutex);
        impl.multi = std::move(multi);
    }
    curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, &Impl::socketCallback);
    curl_multi_setopt(m, CURLMOPT_SOCKETDATA, &impl);
    curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, &Impl::timerCallback);
    curl_multi_setopt(m, CURLMOPT_TIMERDATA, &impl);
    impl.status = Status::Open;
    bool added = false;
    impl.runCurl([&] { added = curl_multi_add_handle(m, impl.easy.get()) == CURLM_OK; });
    if (!added) {
        impl.cleanup();
        return false;
    }
    impl.attached = true;
    if (!impl.timer) impl.setTimer(0);  // make sure the transfer starts on the run loop
    return true;
}

int64_t HTTPStream::read(uint8_t* buffer, size_t length) {
    return impl_->readBuffered(length, [&](HTTPBodyQueue& body, size_t n) {
        return static_cast<int64_t>(body.read(buffer, n));
    });
}

int64_t HTTPStream::readData(size_t maxLength, DataRef* data) {
    data->reset();
    return impl_->readBuffered(maxLength, [&](HTTPBodyQueue& body, size_t n) -> int64_t {
        *data = body.take(n);
        return *data ? static_cast<int64_t>((*data)->length()) : -1;
    });
}

bool HTTPStream::hasBytesAvailable() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->buffered() > 0 || impl_->done;
}

void HTTPStream::close() {
    Impl& impl = *impl_;
    impl.closing.store(true);
    {
        std::lock_guard wake(impl.wakeMutex);
        if (impl.multi) curl_multi_wakeup(impl.multi.get());  // ends a blocking read on another thread
    }
    impl.withdraw();
    Client old;
    std::shared_ptr<HTTPBodySource> source;
    {
        std::lock_guard lock(impl.mutex);
        if (impl.status == Status::Closed) return;
        old = std::move(impl.client);
        impl.client = nullptr;
        impl.mask = 0;
        if (impl.inCurl) {
            impl.deferredClose = true;  // on this thread, inside curl: clean up once it returns
            return;
        }
        impl.cleanup();
        if (impl.bodyOpened) source = impl.bodySource;
    }
    if (source) source->close();
}

StreamError HTTPStream::error() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->error;
}

HTTPStream::Status HTTPStream::status() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->status;
}

HTTPMessageRef HTTPStream::responseHeader() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->headersFinal ? impl_->response : nullptr;
}

bool HTTPStream::connectionWasReused() const { return impl_->reused.load(); }

void HTTPStream::setTrustedCAFile(const std::optional<std::string>& path) {
    std::lock_guard lock(caSetting().mutex);
    caSetting().file = path;
}

std::optional<std::string> HTTPStream::trustedCAFile() {
    std::lock_guard lock(caSetting().mutex);
    return caSetting().file;
}

std::string HTTPStream::description() const {
    std::lock_guard lock(impl_->mutex);
    return format("<HTTPStream %p %@ %@>", static_cast<const void*>(this), impl_->request->method().c_str(),
                  impl_->request->url().c_str());
}

}  // namespace qk
