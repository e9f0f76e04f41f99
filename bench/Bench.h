// Shared pieces of the benchmark suite: the local server the network cases talk to, the
// pairs of benchmarks whose ratio the summary prints, and small helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qk::bench {

inline constexpr size_t kBigSize = 64u << 20;  // the large download and upload
inline constexpr size_t kSmallSize = 1024;     // each of the many small downloads
inline constexpr int kSmallCount = 200;

// Set by main once Apache runs: "http://127.0.0.1:PORT", the same for its TLS port, the run's
// certificate authority, the document root and the run's temporary folder (the root's parent,
// removed with the server).
struct Server {
    std::string base;
    std::string root;
    std::string httpsBase;
    uint16_t httpPort = 0;
    uint16_t httpsPort = 0;
    std::string caFile;
    std::string runFolder;
};
Server& server();

// One row of the summary: our benchmark against a peer's, both by their registered names.
struct Pair {
    std::string label;
    std::string ours;
    std::string peer;
};
void addPair(std::string label, std::string ours, std::string peer);
const std::vector<Pair>& pairs();

// Benchmarks are registered by these two, called from main after the server is up.
void registerNetworkBenchmarks();
void registerCodecBenchmarks();
// The XML-RPC codec rows (XMLRPCBench.cpp), registered by registerCodecBenchmarks.
void registerXMLRPCBenchmarks();

// Peak memory of one 64 MiB download, run in a fresh child process (argv[0] --peak-memory=MODE
// URL); prints the rows of the memory table.
void printPeakMemoryTable(const char* self);
int runPeakMemoryChild(const std::string& mode, const std::string& url);

// Deterministic bytes that neither compress to nothing nor look random.
std::vector<uint8_t> patternBytes(size_t n);
// A field of this process's /proc status in KiB ("VmRSS:", "VmHWM:"); -1 when it is missing.
long statusKiB(const char* field);

}  // namespace qk::bench
