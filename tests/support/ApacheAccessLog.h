// The access log of a test's Apache (tests/peers/apache.sh): one line per request, which
// Apache writes after it has answered, so a test that counts requests waits (bounded) for the
// lines of what it has just sent.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Peers.h"

namespace qk::test {

class ApacheAccessLog {
public:
    ApacheAccessLog() = default;
    explicit ApacheAccessLog(const PeerProcess& apache) : path_(apache.folder() + "/access.log") {}

    std::vector<std::string> lines() const {
        std::ifstream in(path_);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }
    // The whole log as one text.
    std::string text() const {
        std::string all;
        for (const auto& line : lines()) all += line + "\n";
        return all;
    }
    // From now on only the lines logged after this call count.
    void markStart() { start_ = lines().size(); }

    std::vector<std::string> linesSinceStart() const {
        const auto all = lines();
        if (start_ >= all.size()) return {};
        return {all.begin() + static_cast<std::ptrdiff_t>(start_), all.end()};
    }
    // Lines since the start that hold the text.
    int countSinceStart(const std::string& text) const {
        int n = 0;
        for (const auto& line : linesSinceStart())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    // Waits until `expected` lines since the start hold the text, or the time-out has passed;
    // the count then.
    int awaitCount(const std::string& text, int expected, std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int n = countSinceStart(text);
        while (n < expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            n = countSinceStart(text);
        }
        return n;
    }

private:
    std::string path_;
    size_t start_ = 0;
};

}  // namespace qk::test
