// The benchmark program: starts a local Apache, runs every case of ours and of its peer in
// this one run (Google Benchmark prints each), then prints the ratio of each pair and the
// peak-memory table. Extra arguments go to Google Benchmark (--benchmark_filter=...,
// --benchmark_repetitions=N: the ratios then use the medians).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "support/Peers.h"

namespace qk::bench {

Server& server() {
    static Server* s = new Server;
    return *s;
}

namespace {

std::vector<Pair>& pairList() {
    static auto* list = new std::vector<Pair>;
    return *list;
}

// Prints as the console reporter does and keeps each benchmark's seconds per iteration (the
// median when repetitions give one).
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            // An aggregate's accumulated time is its statistic times the repetitions it counts.
            double seconds = run.real_accumulated_time / double(run.iterations);
            auto& slot = seconds_[run.run_name.function_name];
            if (median || !slot.fromMedian) slot = {seconds, median};
        }
    }
    std::optional<double> secondsOf(const std::string& name) const {
        auto it = seconds_.find(name);
        if (it == seconds_.end()) return std::nullopt;
        return it->second.seconds;
    }

private:
    struct Slot {
        double seconds = 0;
        bool fromMedian = false;
    };
    std::map<std::string, Slot> seconds_;
};

std::string formatTime(double seconds) {
    char text[32];
    if (seconds >= 1) std::snprintf(text, sizeof text, "%.2f s", seconds);
    else if (seconds >= 1e-3) std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    else std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    return text;
}

void printRatios(const CollectingReporter& reporter) {
    std::printf("\nOurs against the peer, same run (ours / peer: below 1 we are faster, above 1 slower)\n");
    std::printf("%-52s %12s %12s %10s\n", "case", "ours", "peer", "ours/peer");
    for (const auto& pair : pairs()) {
        auto ours = reporter.secondsOf(pair.ours), peer = reporter.secondsOf(pair.peer);
        if (!ours || !peer) {
            std::printf("%-52s %12s\n", pair.label.c_str(), "not run");
            continue;
        }
        std::printf("%-52s %12s %12s %10.2f\n", pair.label.c_str(), formatTime(*ours).c_str(),
                    formatTime(*peer).c_str(), *ours / *peer);
    }
}

}  // namespace

void addPair(std::string label, std::string ours, std::string peer) {
    pairList().push_back({std::move(label), std::move(ours), std::move(peer)});
}

const std::vector<Pair>& pairs() { return pairList(); }

std::vector<uint8_t> patternBytes(size_t n) {
    std::vector<uint8_t> out(n);
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
        // Mostly a repeating ramp with some noise: compressible, but not to nothing.
        if (i % 8 == 0) x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        out[i] = static_cast<uint8_t>(i % 8 == 0 ? x : i % 251);
    }
    return out;
}

}  // namespace qk::bench

int main(int argc, char** argv) {
    using namespace qk::bench;
    if (argc >= 3 && std::string(argv[1]).rfind("--peak-memory=", 0) == 0)
        return runPeakMemoryChild(std::string(argv[1]).substr(14), argv[2]);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    qk::test::PeerProcess::Outcome outcome{};
    std::string why;
    auto apache = qk::test::startApache(&outcome, &why);
    if (apache) {
        server().base = "http://127.0.0.1:" + apache->value("HTTP_PORT");
        server().root = apache->value("ROOT");
        registerNetworkBenchmarks();
    } else {
        std::fprintf(stderr, "Apache did not start (%s); the network cases are left out\n", why.c_str());
    }
    registerCodecBenchmarks();

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printRatios(reporter);
    if (apache) printPeakMemoryTable(argv[0]);
    return 0;
}
