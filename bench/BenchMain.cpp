// The benchmark program: starts a local Apache, runs every case of ours and of its peer in
// this one run (Google Benchmark prints each), then prints the ratio of each pair and the
// peak-memory table; then the transfer rows (bench/Rows.h), their memory rows and the goals.
// Extra arguments go to Google Benchmark (--benchmark_filter=..., --benchmark_repetitions=N:
// the ratios then use the medians), except the rows' own --rows_... flags.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "bench/FileManagerRows.h"
#include "bench/Rows.h"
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
    // No colour: --benchmark_color reaches only the reporter Google Benchmark makes itself,
    // and the output is mostly read from logs.
    CollectingReporter() : ConsoleReporter(OO_Tabular) {}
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

namespace {

// Takes the suite's own flags (--rows_repetitions=N, --rows_big_repetitions=N,
// --rows_filter=REGEX) out of argv, so that Google Benchmark sees only its own.
qk::bench::RowOptions takeRowOptions(int& argc, char** argv) {
    qk::bench::RowOptions options;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* prefix) -> std::optional<std::string> {
            if (arg.rfind(prefix, 0) != 0) return std::nullopt;
            return arg.substr(std::strlen(prefix));
        };
        if (auto v = value("--rows_repetitions=")) options.repetitions = std::max(1, std::atoi(v->c_str()));
        else if (auto v = value("--rows_big_repetitions=")) options.bigRepetitions = std::max(1, std::atoi(v->c_str()));
        else if (auto v = value("--rows_filter=")) options.filter = *v;
        else argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qk::bench;
    if (argc >= 3 && std::string(argv[1]).rfind("--peak-memory=", 0) == 0)
        return runPeakMemoryChild(std::string(argv[1]).substr(14), argv[2]);
    if (argc >= 4 && std::string(argv[1]).rfind("--row-memory=", 0) == 0)
        return runRowMemoryChild(std::string(argv[1]).substr(13), argv[2], argv[3]);
    if (argc >= 4 && std::string(argv[1]).rfind("--fm-memory=", 0) == 0)
        return runFileManagerMemoryChild(std::string(argv[1]).substr(12), argv[2], argv[3]);
    if (argc >= 3 && std::string(argv[1]) == "--rusage-exec") return runRusageExec(argc - 2, argv + 2);

    RowOptions rowOptions = takeRowOptions(argc, argv);
    try {
        std::regex check(rowOptions.filter);
    } catch (const std::regex_error&) {
        std::fprintf(stderr, "--rows_filter: not a regular expression: %s\n", rowOptions.filter.c_str());
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    qk::test::PeerProcess::Outcome outcome{};
    std::string why;
    auto apache = qk::test::startApache(&outcome, &why);
    if (apache) {
        server().base = "http://127.0.0.1:" + apache->value("HTTP_PORT");
        server().httpsBase = "https://127.0.0.1:" + apache->value("HTTPS_PORT");
        server().httpPort = static_cast<uint16_t>(apache->port("HTTP_PORT"));
        server().httpsPort = static_cast<uint16_t>(apache->port("HTTPS_PORT"));
        server().caFile = apache->value("CA_FILE");
        server().root = apache->value("ROOT");
        server().runFolder = std::filesystem::path(server().root).parent_path().string();
        registerNetworkBenchmarks();
    } else {
        std::fprintf(stderr, "Apache did not start (%s); the network cases are left out\n", why.c_str());
    }
    registerCodecBenchmarks();

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printRatios(reporter);
    if (!apache) return 0;
    printPeakMemoryTable(argv[0]);

    std::printf("\nTransfer rows: ratios are time over the best peer's and over the limit's (below 1: faster)\n");
    std::vector<Goal> goals;
    if (prepareRowFiles()) {
        runRows(transferRows(), rowOptions, goals);
        std::regex filter(rowOptions.filter.empty() ? "." : rowOptions.filter);
        if (std::regex_search("memory", filter)) printRowMemoryTable(argv[0], goals);
        printGoals(goals);
    } else {
        std::printf("  the rows' files could not be made in %s\n", server().runFolder.c_str());
    }
    removeRowFiles();
    return 0;
}
