// Peak memory of one 64 MiB download, each client in a fresh process: the high-water mark of
// resident memory is reset after a warm-up transfer, so what remains is what the download
// itself costs. Holding the body once costs 64 MiB; more means the body was held again.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/Bench.h"
#include "bench/Transfers.h"
#include "platform/URL.h"

extern char** environ;

namespace qk::bench {

namespace {

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

bool resetHighWaterMark() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// Runs argv[0] --peak-memory=MODE BASE and reads its "PEAK_KIB=" line; -1 on failure.
long childPeak(const char* self, const std::string& mode) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string flag = "--peak-memory=" + mode, base = server().base;
    char* argv[] = {const_cast<char*>(self), flag.data(), base.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buffer[512];
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    auto at = out.find("PEAK_KIB=");
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 9);
}

}  // namespace

int runPeakMemoryChild(const std::string& mode, const std::string& base) {
    const std::string big = base + "/big.bin", small = base + "/small.bin";
    ZV_DAVSession::Ref session = ZV_DAVSession::sessionWithURL(qk::URL::URLWithString(base + "/"));
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    std::string sink;
    qk::DataRef held;
    // Warm-up on the same client so that connections, threads and libraries are in place.
    auto transfer = [&](const std::string& url) -> int64_t {
        sink.clear();
        if (mode == "stream") return streamGet(url, sink);
        if (mode == "transaction") return transactionGet(session, url.substr(base.size()), &held);
        if (mode == "curl-easy") return curlGet(easy, url, sink);
        return -1;
    };
    if (transfer(small) != static_cast<int64_t>(kSmallSize)) return 1;
    held.reset();
    sink.reserve(kBigSize);  // the host's one copy; its pages count as they are written
    if (!resetHighWaterMark()) return 1;
    long before = statusKiB("VmRSS:");
    if (transfer(big) != static_cast<int64_t>(kBigSize)) return 1;
    long peak = statusKiB("VmHWM:");
    std::printf("PEAK_KIB=%ld\n", peak - before);
    curl_easy_cleanup(easy);
    return 0;
}

void printPeakMemoryTable(const char* self) {
    std::map<std::string, long> peaks;
    for (const char* mode : {"stream", "transaction", "curl-easy"}) peaks[mode] = childPeak(self, mode);
    const double body = static_cast<double>(kBigSize) / 1024.0;
    std::printf("\nPeak memory of one 64 MiB GET (resident high-water mark above the start, fresh process each)\n");
    std::printf("%-46s %12s %12s %10s\n", "client", "MiB", "x body", "/ libcurl");
    for (const auto& [label, mode] : std::vector<std::pair<std::string, std::string>>{
             {"HTTPStream, body appended to a string", "stream"},
             {"DAV transaction, body as result data", "transaction"},
             {"libcurl easy, body appended to a string", "curl-easy"}}) {
        long kib = peaks[mode];
        if (kib < 0) {
            std::printf("%-46s %12s\n", label.c_str(), "failed");
            continue;
        }
        double ratio = peaks["curl-easy"] > 0 ? static_cast<double>(kib) / static_cast<double>(peaks["curl-easy"]) : 0;
        std::printf("%-46s %12.1f %12.2f %10.2f\n", label.c_str(), static_cast<double>(kib) / 1024.0,
                    static_cast<double>(kib) / body, ratio);
    }
}

}  // namespace qk::bench
