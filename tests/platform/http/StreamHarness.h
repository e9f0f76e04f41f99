// Runs HTTP streams on the test thread's run loop and collects what their client sees.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QuindleKit/RunLoop.h"
#include "platform/http/HTTPStream.h"
#include "support/Watchdog.h"

namespace qk::test {

inline const std::string kStreamTestMode = "qk.http.test";

struct StreamOutcome {
    std::vector<HTTPStreamEvent> events;
    std::string body;
    bool ended = false, failed = false;
    StreamError error;
    HTTPMessageRef response;
    size_t reads = 0;  // of the bytes-available events
    bool finished() const { return ended || failed; }
};

// How each bytes-available event reads: into a buffer of readSize, or as data (readData)
// with a limit that changes from read to read, small and large, as readers may ask.
enum class ReadAs { Buffer, VaryingData };

// Schedules, opens and runs the stream until its end or error (a two-minute guard fails the
// test instead of hanging). Each bytes-available event reads once, as the engine does.
inline StreamOutcome runStream(const HTTPStreamRef& stream, size_t readSize = 64 * 1024,
                               ReadAs readAs = ReadAs::Buffer) {
    auto outcome = std::make_shared<StreamOutcome>();
    auto runLoop = RunLoop::current();
    stream->schedule(runLoop, kStreamTestMode);
    stream->setClient(kHTTPStreamEventOpenCompleted | kHTTPStreamEventHasBytesAvailable |
                          kHTTPStreamEventErrorOccurred | kHTTPStreamEventEndEncountered,
                      [outcome, readSize, readAs](const HTTPStreamRef& s, HTTPStreamEvent event) {
                          outcome->events.push_back(event);
                          if (event == kHTTPStreamEventHasBytesAvailable && readAs == ReadAs::VaryingData) {
                              static constexpr size_t kLimits[] = {1, 1000, 16 * 1024, 64 * 1024 + 7, 256 * 1024,
                                                                   4 << 20};
                              DataRef data;
                              // The count lives in the outcome: the stream calls a copy of this client.
                              int64_t n = s->readData(kLimits[outcome->reads++ % std::size(kLimits)], &data);
                              if (n > 0) {
                                  EXPECT_EQ(static_cast<uint64_t>(n), data->length());
                                  outcome->body.append(reinterpret_cast<const char*>(data->bytes()), data->length());
                              }
                          } else if (event == kHTTPStreamEventHasBytesAvailable) {
                              std::string chunk(readSize, '\0');
                              int64_t n = s->read(reinterpret_cast<uint8_t*>(chunk.data()), chunk.size());
                              if (n > 0) outcome->body.append(chunk.data(), static_cast<size_t>(n));
                          } else if (event == kHTTPStreamEventEndEncountered) {
                              outcome->ended = true;
                          } else if (event == kHTTPStreamEventErrorOccurred) {
                              outcome->failed = true;
                              outcome->error = s->error();
                          }
                          if (!outcome->response) outcome->response = s->responseHeader();
                      });
    if (stream->status() == HTTPStream::Status::NotOpen) {
        EXPECT_TRUE(stream->open());
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!outcome->finished() && std::chrono::steady_clock::now() < deadline)
        runLoop->runMode(kStreamTestMode, 0.5, true);  // back after each event, not after 0.5 s
    EXPECT_TRUE(outcome->finished()) << "stream did not finish";
    if (!outcome->response) outcome->response = stream->responseHeader();
    stream->setClient(0, nullptr);
    stream->unschedule(runLoop, kStreamTestMode);
    return *outcome;
}

inline std::string pattern(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
    return out;
}

}  // namespace qk::test
