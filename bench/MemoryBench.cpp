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
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/Bench.h"
#include "bench/DavixClient.h"
#include "bench/Limits.h"
#include "bench/Listing.h"
#include "bench/Rows.h"
#include "bench/Transfers.h"
#include "QuindleKit/URL.h"

extern char** environ;

namespace qk::bench {

// Finds the line that starts with field and returns its number. For "VmRSS:" and a line "VmRSS:
// 2048 kB", atol skips the blanks, stops at the unit and gives 2048. The field needs its colon,
// since parsing starts right after it. A field that is not found gives -1.
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

namespace {

// Writing 5 to clear_refs makes Linux set the process's peak resident size back to its current
// one. The flush forces the write to happen now, so that the stream state returned shows whether
// the kernel accepted it.
bool resetHighWaterMark() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// Both figures start at -1, so a default Peak stands for a child that failed.
struct Peak {
    long aboveStart = -1;  // KiB; -1: failed
    long whole = -1;       // the process's own high-water mark, KiB
};

// Runs argv[0] FLAG=MODE BASE [FOLDER] and reads its "PEAK_KIB=" and "TOTAL_KIB=" lines.
Peak childPeaks(const char* self, const std::string& flagPrefix, const std::string& mode,
                const std::string& folder = "") {
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, which is how its printed figures
    // reach the parent.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The argument array wants mutable characters, so these local strings hold them until the
    // spawn has returned.
    std::string flag = flagPrefix + mode, base = server().base, where = folder;
    // With no folder the null in its place ends the argument list early, and the child sees only
    // the flag and the base.
    char* argv[] = {const_cast<char*>(self), flag.data(), base.data(), folder.empty() ? nullptr : where.data(), nullptr};
    pid_t pid = -1;
    // Starting /proc/self/exe runs this same binary whatever the working directory or PATH; self
    // only fills argv[0].
    int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write end before reading. While it stayed open, read would
    // never report the end of the output and the loop would hang.
    close(fds[1]);
    std::string out;
    char buffer[512];
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // When the spawn failed there is no child to wait for, and the first test skips waitpid. A
    // child that was killed or returned non-zero counts as failed even if it had printed figures.
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    Peak peak;
    // The 9 and 10 added below are the lengths of the two labels, so parsing starts at the digits.
    // A label that was not printed leaves its figure at -1.
    if (auto at = out.find("PEAK_KIB="); at != std::string::npos) peak.aboveStart = std::atol(out.c_str() + at + 9);
    if (auto at = out.find("TOTAL_KIB="); at != std::string::npos) peak.whole = std::atol(out.c_str() + at + 10);
    return peak;
}

// The curl command's own high-water mark, read from /proc while it runs (every 2 ms; its
// buffers are made at the start and stay). Not its rusage: a process started by vfork
// inherits the high-water mark of the parent's memory at exec. -1 when it fails.
long curlCommandPeak(const std::vector<std::string>& args) {
    // With --fail an HTTP error status gives a non-zero exit code, so an error page is not
    // measured as if it were the download. --noproxy with "*" keeps proxy settings in the
    // environment out of the transfer.
    std::vector<std::string> argv{"curl", "--silent", "--fail", "--noproxy", "*"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // These pointers go into the strings of argv, which must not be changed or resized from here
    // until the process has been spawned.
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, raw.data(), environ) != 0) return -1;
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    long peak = -1;
    int result = 0;
    for (;;) {
        // The file is opened anew on each pass because its text is produced when it is read. It is
        // read before waitpid, so the pid still belongs to this child and cannot have been given
        // to another process.
        std::ifstream in(status);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::atol(line.c_str() + 6));
        // With WNOHANG the call returns 0 while curl runs, its pid once it has ended, and a
        // negative value on error. Only the second case leaves a result to judge.
        pid_t done = waitpid(pid, &result, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1;
        usleep(2000);
    }
    return WIFEXITED(result) && WEXITSTATUS(result) == 0 ? peak : -1;
}

long childPeak(const char* self, const std::string& mode) { return childPeaks(self, "--peak-memory=", mode).aboveStart; }

}  // namespace

// The child side of the 64 MiB table. The return value serves as the exit code: 1 on any failed
// step makes the parent show the row as failed, and the figure is printed only after the full body
// has arrived.
int runPeakMemoryChild(const std::string& mode, const std::string& base) {
    const std::string big = base + "/big.bin", small = base + "/small.bin";
    ZV_DAVSession::Ref session = ZV_DAVSession::sessionWithURL(qk::URL::URLWithString(base + "/"));
    CURL* easy = curl_easy_init();
    // An empty proxy string switches proxies off, including those named in the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    std::string sink;
    qk::DataRef held;
    // Warm-up on the same client so that connections, threads and libraries are in place.
    auto transfer = [&](const std::string& url) -> int64_t {
        sink.clear();
        if (mode == "stream") return streamGet(url, sink);
        // The session already knows the base, so only the rest of the URL is passed, such as
        // "/small.bin". The result goes to held, which outlives the transfer.
        if (mode == "transaction") return transactionGet(session, url.substr(base.size()), &held);
        if (mode == "curl-easy") return curlGet(easy, url, sink);
        // An unknown mode fails at the warm-up, before anything is measured.
        return -1;
    };
    if (transfer(small) != static_cast<int64_t>(kSmallSize)) return 1;
    // The warm-up's result is let go before the reset, so that it does not count towards the
    // starting size.
    held.reset();
    sink.reserve(kBigSize);  // the host's one copy; its pages count as they are written
    if (!resetHighWaterMark()) return 1;
    // The starting size is read after the reset and before the large transfer. If it is 20,000 KiB
    // and the peak then reaches 85,536, the printed figure is 65,536 KiB, or 64 MiB: the body held
    // once.
    long before = statusKiB("VmRSS:");
    if (transfer(big) != static_cast<int64_t>(kBigSize)) return 1;
    long peak = statusKiB("VmHWM:");
    std::printf("PEAK_KIB=%ld\n", peak - before);
    curl_easy_cleanup(easy);
    return 0;
}

// The memory rows: the 1 GiB GET into a file and the listing, by every client that can be run
// in-process, each in a fresh process; the warm-up is a small job of the same kind on the same
// client (a 4 KiB file; a listing of the small /dav/ collection), so the figure is what the
// large job adds.
int runRowMemoryChild(const std::string& mode, const std::string& base, const std::string& folder) {
    // A fresh process starts without the parent's server settings, so they are rebuilt from the
    // base URL. The port is whatever follows the last colon: a base ending in ":8080" gives 8080.
    server().base = base;
    server().httpPort = static_cast<uint16_t>(std::atoi(base.c_str() + base.rfind(':') + 1));
    ZV_DAVSession::Ref session = ZV_DAVSession::sessionWithURL(qk::URL::URLWithString(base + "/"));
    std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(easy.get(), CURLOPT_BUFFERSIZE, static_cast<long>(kFileChunk));
    DavixClient davix;
    const std::string file = folder + "/memory-" + mode;
    auto get = [&](const std::string& path) -> int64_t {
        // Stays -1 for a mode that matches no client, which the warm-up check turns into a failed
        // run.
        int64_t n = -1;
        if (mode == "get-ours") n = ourGetToFile(session, path, file);
        else if (mode == "get-curl-easy") n = curlGetToFile(easy.get(), base + path, file);
        else if (mode == "get-davix") n = davix.getToFile(base + path, file);
        else if (mode == "get-tcp") n = rawGetToFile(server().httpPort, path, file);
        ::unlink(file.c_str());
        // The file is already removed here, after the warm-up as well as the large job, so each
        // job starts without one left by the job before.
        return n;
    };
    auto list = [&](const std::string& path) -> int64_t {
        if (mode == "list-ours") return ourListing(session, path);
        if (mode == "list-curl-easy") return curlListing(easy.get(), base + path);
        if (mode == "list-davix") return davix.listMembers(base + path);
        return -1;
    };
    const bool listing = mode.rfind("list-", 0) == 0;
    // The warm-up only has to succeed, and an empty listing will do. The measured job below must
    // give the exact member or byte count.
    if ((listing ? list("/dav/") : get(kTinyWarmUpPath)) < 0) return 1;
    if (!resetHighWaterMark()) return 1;
    long before = statusKiB("VmRSS:");
    if (listing ? list(kListPath) != kListMembers : get(kHugePath) != kHugeSize) return 1;
    // The first figure subtracts what was resident at the start, and the second is the whole mark
    // since the reset.
    std::printf("PEAK_KIB=%ld\nTOTAL_KIB=%ld\n", statusKiB("VmHWM:") - before, statusKiB("VmHWM:"));
    return 0;
}

void printRowMemoryTable(const char* self, std::vector<Goal>& goals) {
    const std::string folder = server().runFolder + "/out";
    auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
    auto line = [&](const std::string& label, const Peak& peak, const std::string& goal = "") {
        if (peak.whole < 0) {
            std::printf("  %-48s %14s\n", label.c_str(), "failed");
            return;
        }
        // The dash remains for a client with a whole mark but no starting point, as with the curl
        // command.
        char above[32] = "-";
        if (peak.aboveStart >= 0) std::snprintf(above, sizeof above, "%.1f", mib(peak.aboveStart));
        std::printf("  %-48s %14s %14.1f%s\n", label.c_str(), above, mib(peak.whole), goal.c_str());
    };
    auto tag = [](const std::string& goal, std::optional<bool> met) {
        // An empty optional means that a needed measurement failed, which is shown as "not judged"
        // and not as a missed goal.
        return "   goal: " + goal + ": " + (!met ? "not judged" : *met ? "met" : "not met");
    };

    std::printf("\nPeak resident memory, fresh process each (MiB; above start: high-water mark reset after a "
                "warm-up; whole: the process's own mark)\n");
    std::printf("  %-48s %14s %14s\n", "GET 1 GiB into a file (http)", "above start", "whole");
    std::map<std::string, Peak> get;
    for (const char* mode : {"get-ours", "get-curl-easy", "get-davix", "get-tcp"})
        get[mode] = childPeaks(self, "--row-memory=", mode, folder);
    // The limit in KiB is 16 * 1024 = 16,384, and a figure of exactly that still meets the goal.
    const std::optional<bool> largeMet =
        get["get-ours"].aboveStart >= 0 ? std::optional<bool>(get["get-ours"].aboveStart <= 16 * 1024) : std::nullopt;
    line("ours (DAV GET, file reader, transaction)", get["get-ours"], tag("<= 16 MiB above start", largeMet));
    line("libcurl easy", get["get-curl-easy"]);
    line("libdavix (DavFile::getToFd)", get["get-davix"]);
    const std::string commandFile = folder + "/memory-get-curl-command";
    // The command cannot be warmed up and reset from within, so its above-start figure is left at
    // -1.
    Peak command{-1, curlCommandPeak({"--output", commandFile, server().base + kHugePath})};
    ::unlink(commandFile.c_str());
    line("curl command (the process's whole mark only)", command);
    line("TCP-to-file (raw socket)", get["get-tcp"]);

    std::printf("  %-48s %14s %14s\n", "Depth 1 listing of 10,000 members", "above start", "whole");
    std::map<std::string, Peak> list;
    for (const char* mode : {"list-ours", "list-curl-easy", "list-davix"})
        list[mode] = childPeaks(self, "--row-memory=", mode, folder);
    // Both sides are needed for a verdict; if either child failed the goal stays open.
    const std::optional<bool> listMet = list["list-ours"].aboveStart >= 0 && list["list-davix"].aboveStart >= 0
                                            ? std::optional<bool>(list["list-ours"].aboveStart <= list["list-davix"].aboveStart)
                                            : std::nullopt;
    line("ours (DAVListMembers, member dicts)", list["list-ours"], tag("<= libdavix above start", listMet));
    line("libcurl easy + expat (maps)", list["list-curl-easy"]);
    line("libdavix (DavFile::listCollection)", list["list-davix"]);

    auto figure = [&](long kib) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f MiB", mib(kib));
        return std::string(text);
    };
    Goal large{"Peak memory, GET 1 GiB into a file", "ours <= 16 MiB above start", "-", std::nullopt};
    // On failure the figure keeps its "-", in step with the empty verdict.
    if (get["get-ours"].aboveStart >= 0) large.figure = figure(get["get-ours"].aboveStart);
    large.met = largeMet;
    goals.push_back(large);
    Goal listingGoal{"Peak memory, listing of 10,000 members", "ours <= libdavix (above start)", "-",
                     std::nullopt};
    if (listMet) listingGoal.figure = figure(list["list-ours"].aboveStart) + " / " + figure(list["list-davix"].aboveStart);
    listingGoal.met = listMet;
    goals.push_back(listingGoal);
}

void printPeakMemoryTable(const char* self) {
    std::map<std::string, long> peaks;
    for (const char* mode : {"stream", "transaction", "curl-easy"}) peaks[mode] = childPeak(self, mode);
    // The body size in KiB, the unit of the peaks, so that the "x body" column is a plain
    // quotient: 131,072 KiB for a 64 MiB body shows as 128.0 MiB and 2.00.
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
        // Without a usable libcurl figure the ratio is printed as 0, which also avoids a division
        // by zero.
        double ratio = peaks["curl-easy"] > 0 ? static_cast<double>(kib) / static_cast<double>(peaks["curl-easy"]) : 0;
        std::printf("%-46s %12.1f %12.2f %10.2f\n", label.c_str(), static_cast<double>(kib) / 1024.0,
                    static_cast<double>(kib) / body, ratio);
    }
}

}  // namespace qk::bench
