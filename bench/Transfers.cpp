#include "bench/Transfers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "QuindleKit/RunLoop.h"
#include "platform/http/HTTPMessage.h"
#include "platform/http/HTTPStream.h"
#include "requests/QDDAVDataReader.h"
#include "QuindleKit/ZVTransaction.h"
#include "dav/DAVRequest.h"

extern char** environ;

namespace qk::bench {

namespace {

const std::string kMode = "qk.bench";

// Feeds an upload from memory, the way a host with the body at hand would.
class MemorySource : public HTTPBodySource {
public:
    explicit MemorySource(const std::vector<uint8_t>& body) : body_(body) {}
    int64_t read(uint8_t* buffer, size_t capacity, StreamError*, bool* atEOF) override {
        size_t n = std::min(capacity, body_.size() - sent_);
        std::memcpy(buffer, body_.data() + sent_, n);
        sent_ += n;
        *atEOF = sent_ == body_.size();
        return static_cast<int64_t>(n);
    }

private:
    const std::vector<uint8_t>& body_;
    size_t sent_ = 0;
};

// Runs the stream on this thread's run loop until it ends; every bytes-available event drains
// what is buffered into sink. Gives the body length, or -1 on an error or a non-2xx answer.
int64_t runStream(const HTTPStreamRef& stream, std::string* sink) {
    struct State {
        bool done = false, failed = false;
        int64_t bytes = 0;
    };
    auto state = std::make_shared<State>();
    auto runLoop = RunLoop::current();
    stream->setAttemptPersistentConnection(true);
    stream->schedule(runLoop, kMode);
    stream->setClient(kHTTPStreamEventHasBytesAvailable | kHTTPStreamEventErrorOccurred | kHTTPStreamEventEndEncountered,
                      [state, sink, runLoop](const HTTPStreamRef& s, HTTPStreamEvent event) {
                          if (event == kHTTPStreamEventHasBytesAvailable) {
                              char chunk[64 * 1024];
                              while (s->hasBytesAvailable()) {
                                  int64_t n = s->read(reinterpret_cast<uint8_t*>(chunk), sizeof chunk);
                                  if (n <= 0) break;
                                  state->bytes += n;
                                  if (sink) sink->append(chunk, static_cast<size_t>(n));
                              }
                          } else if (event == kHTTPStreamEventEndEncountered) {
                              state->done = true;
                          } else {
                              state->done = state->failed = true;
                          }
                          if (state->done) runLoop->stop();  // else the run waits out its timeout
                      });
    if (!stream->open()) state->done = state->failed = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!state->done && std::chrono::steady_clock::now() < deadline) runLoop->runMode(kMode, 0.5, false);
    auto response = stream->responseHeader();
    stream->setClient(0, nullptr);
    stream->unschedule(runLoop, kMode);
    stream->close();
    if (!state->done || state->failed || !response || response->statusCode() / 100 != 2) return -1;
    return state->bytes;
}

// A GET whose body becomes the transaction's result data (as a host writes it).
class FetchRequest : public ZV_DAVRequest, public DAVDataAnswering {
public:
    FetchRequest(ZV_DAVSessionRef session, std::string escapedURI)
        : ZV_DAVRequest(std::move(session), "GET", std::move(escapedURI)), reader_(ZV__QDDAVDataReader::reader()) {
        addResponseBodyReader(reader_);
    }
    FetchRequest(const FetchRequest& source) : ZV_DAVRequest(source), reader_(source.reader_) {}
    ZV_AYOperationRef clone() const override { return std::make_shared<FetchRequest>(*this); }
    qk::DataRef data() override { return reader_->data(); }

private:
    std::shared_ptr<ZV__QDDAVDataReader> reader_;
};

size_t appendToString(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct Upload {
    const std::vector<uint8_t>* body;
    size_t sent = 0;
};

size_t readFromUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    size_t n = std::min(size * count, upload->body->size() - upload->sent);
    std::memcpy(buffer, upload->body->data() + upload->sent, n);
    upload->sent += n;
    return n;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

int64_t performCurl(CURL* easy, int64_t bytes) {
    if (curl_easy_perform(easy) != CURLE_OK) return -1;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status / 100 == 2 ? bytes : -1;
}

}  // namespace

int64_t streamGet(const std::string& url, std::string& sink) {
    auto request = HTTPMessage::createRequest("GET", url);
    return runStream(HTTPStream::createForRequest(*request), &sink);
}

int64_t streamPut(const std::string& url, const std::vector<uint8_t>& body) {
    auto request = HTTPMessage::createRequest("PUT", url);
    request->setHeaderField("Content-Length", std::to_string(body.size()));
    request->setHeaderField("Content-Type", std::string("application/octet-stream"));
    auto stream = HTTPStream::createForStreamedRequest(*request, std::make_shared<MemorySource>(body));
    return runStream(stream, nullptr) < 0 ? -1 : static_cast<int64_t>(body.size());
}

int64_t transactionGet(const ZV_DAVSession::Ref& session, const std::string& path, qk::DataRef* bodyOut) {
    auto transaction =
        ZV_ZVTransaction::_transactionWithRequest(std::make_shared<FetchRequest>(session, path), true, {});
    transaction->_dispatch();
    if (!transaction->isSuccessful()) return -1;
    auto body = transaction->resultData();
    if (bodyOut) *bodyOut = body;
    return body ? static_cast<int64_t>(body->length()) : 0;
}

int64_t transactionPut(const ZV_DAVSession::Ref& session, const std::string& path, const qk::DataRef& body) {
    auto put = ZV_DAVRequest::requestWithSessionEscapedURI(session, "PUT", path);
    put->setRequestBodyWithData(body);
    auto transaction = ZV_ZVTransaction::_transactionWithRequest(put, true, {});
    transaction->_dispatch();
    return transaction->isSuccessful() ? static_cast<int64_t>(body->length()) : -1;
}

int64_t curlGet(CURL* easy, const std::string& url, std::string& sink) {
    size_t before = sink.size();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &appendToString);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    int64_t ok = performCurl(easy, 0);
    return ok < 0 ? -1 : static_cast<int64_t>(sink.size() - before);
}

int64_t curlPut(CURL* easy, const std::string& url, const std::vector<uint8_t>& body) {
    Upload upload{&body};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &readFromUpload);
    curl_easy_setopt(easy, CURLOPT_READDATA, &upload);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    int64_t ok = performCurl(easy, static_cast<int64_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
    return ok;
}

int runCurlCommand(const std::vector<std::string>& args, bool discardOutput) {
    std::vector<std::string> argv{"curl", "--silent", "--fail", "--noproxy", "*"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (discardOutput) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "curl", &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qk::bench
