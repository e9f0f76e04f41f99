// Transfers against the local Apache: our stream and our full request stack against libcurl's
// easy interface (into memory, handle reused) and the curl command (process start included).
#include <benchmark/benchmark.h>

#include <fstream>

#include "bench/Bench.h"
#include "bench/Transfers.h"
#include "QuindleKit/URL.h"

namespace qk::bench {

namespace {

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ZV_DAVSession::Ref newSession() { return ZV_DAVSession::sessionWithURL(qk::URL::URLWithString(server().base + "/")); }

CURL* newEasy() {
    CURL* easy = curl_easy_init();
    // Keeps libcurl from using signals, for instance for its timeouts, inside the benchmark
    // process.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    return easy;
}

// Fails the benchmark (instead of timing a broken transfer) when the byte count is off.
bool check(benchmark::State& state, int64_t got, size_t expected) {
    // The comparison is signed, so the -1 of a failed transfer cannot match a size. After
    // SkipWithError the caller still has to leave its own timing loop, which is why the result is
    // returned.
    if (got == static_cast<int64_t>(expected)) return true;
    state.SkipWithError(("transfer failed or was short: " + std::to_string(got) + " bytes").c_str());
    return false;
}

void finish(benchmark::State& state, size_t bytesPerIteration) {
    // The library divides this total by the measured time to show throughput: 10 iterations of 64
    // MiB count as 640 MiB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytesPerIteration));
}

// --- 64 MiB download --------------------------------------------------------------------------

// Each body lands in new memory, as it does in the transaction (whose result is a new buffer):
// reusing one warm buffer would spare the peers the page faults that ours cannot avoid.
std::string freshSink() {
    std::string sink;
    // Reserving the full size up front means that appending the body never has to regrow the
    // string and copy what has already arrived.
    sink.reserve(kBigSize);
    return sink;
}

void getBigStream(benchmark::State& state) {
    for (auto _ : state) {
        // Made inside the loop, so the allocation and its page faults are part of the measured
        // time.
        std::string sink = freshSink();
        if (!check(state, streamGet(server().base + "/big.bin", sink), kBigSize)) break;
    }
    finish(state, kBigSize);
}

void getBigTransaction(benchmark::State& state) {
    // The session is created before the loop, so its setup is not timed and all iterations share
    // it.
    auto session = newSession();
    for (auto _ : state)
        if (!check(state, transactionGet(session, "/big.bin"), kBigSize)) break;
    finish(state, kBigSize);
}

void getBigCurlEasy(benchmark::State& state) {
    // One handle serves all iterations, which lets libcurl keep its connection open between
    // transfers.
    CURL* easy = newEasy();
    for (auto _ : state) {
        std::string sink = freshSink();
        if (!check(state, curlGet(easy, server().base + "/big.bin", sink), kBigSize)) break;
    }
    // Reached after a failed check too, since that only breaks out of the loop.
    curl_easy_cleanup(easy);
    finish(state, kBigSize);
}

void getBigCurlCommand(benchmark::State& state) {
    for (auto _ : state) {
        // Each iteration starts a new process, which has to open its own connection. The command
        // reports no byte count here, so its exit code is the only check.
        if (runCurlCommand({"--output", "/dev/null", server().base + "/big.bin"}) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    finish(state, kBigSize);
}

// --- 64 MiB upload (PUT into the WebDAV folder; the server writes it to disk each time) -------

const std::vector<uint8_t>& bigBody() {
    // Made once and shared by the uploads and the served file; it is never freed, so references to
    // it stay valid until the process ends.
    static const auto* body = new std::vector<uint8_t>(patternBytes(kBigSize));
    return *body;
}

void putBigStream(benchmark::State& state) {
    for (auto _ : state)
        if (!check(state, streamPut(server().base + "/dav/put-stream.bin", bigBody()), kBigSize)) break;
    finish(state, kBigSize);
}

void putBigTransaction(benchmark::State& state) {
    auto session = newSession();
    // The copy into shared data happens once, outside the timing; the iterations then pass the
    // same immutable body by pointer.
    auto body = std::make_shared<const qk::Data>(bigBody());
    for (auto _ : state)
        if (!check(state, transactionPut(session, "/dav/put-transaction.bin", body), kBigSize)) break;
    finish(state, kBigSize);
}

void putBigCurlEasy(benchmark::State& state) {
    CURL* easy = newEasy();
    for (auto _ : state)
        if (!check(state, curlPut(easy, server().base + "/dav/put-easy.bin", bigBody()), kBigSize)) break;
    curl_easy_cleanup(easy);
    finish(state, kBigSize);
}

void putBigCurlCommand(benchmark::State& state) {
    for (auto _ : state) {
        // Uploads the file that registerNetworkBenchmarks wrote from bigBody, so the command sends
        // the same bytes as the other clients.
        if (runCurlCommand({"--output", "/dev/null", "--upload-file", server().root + "/big.bin",
                            server().base + "/dav/put-command.bin"}) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    finish(state, kBigSize);
}

// --- Many small downloads on one connection ------------------------------------------------------

void getSmallStream(benchmark::State& state) {
    std::string sink;
    for (auto _ : state) {
        for (int i = 0; i < kSmallCount; ++i) {
            // Empties the string but keeps its memory, so after the first download these small
            // bodies need no new allocation.
            sink.clear();
            if (!check(state, streamGet(server().base + "/small.bin", sink), kSmallSize)) return;
        }
    }
    // One iteration is the whole batch, so the byte count covers kSmallCount bodies and the
    // reported time is that of the batch, not of one request.
    finish(state, kSmallSize * kSmallCount);
}

void getSmallTransaction(benchmark::State& state) {
    auto session = newSession();
    for (auto _ : state)
        for (int i = 0; i < kSmallCount; ++i)
            if (!check(state, transactionGet(session, "/small.bin"), kSmallSize)) return;
    finish(state, kSmallSize * kSmallCount);
}

void getSmallCurlEasy(benchmark::State& state) {
    CURL* easy = newEasy();
    std::string sink;
    for (auto _ : state) {
        for (int i = 0; i < kSmallCount; ++i) {
            sink.clear();
            if (!check(state, curlGet(easy, server().base + "/small.bin", sink), kSmallSize)) break;
        }
    }
    curl_easy_cleanup(easy);
    finish(state, kSmallSize * kSmallCount);
}

void add(const char* name, void (*fn)(benchmark::State&)) {
    // Wall-clock time is used because much of the work happens outside the calling thread: in the
    // server, in the kernel and, for the command, in another process. Each benchmark runs for at
    // least one second.
    benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

}  // namespace

// Writes the served files and registers the benchmarks. The server's root must be set before the
// call, and the files must be in place before any benchmark runs, since the downloads and the
// command's upload read them.
void registerNetworkBenchmarks() {
    // Also builds the shared body now, so that its generation does not fall into the first
    // upload's measurement.
    writeFile(server().root + "/big.bin", bigBody());
    writeFile(server().root + "/small.bin", patternBytes(kSmallSize));

    add("get64/stream", getBigStream);
    add("get64/transaction", getBigTransaction);
    add("get64/curl-easy", getBigCurlEasy);
    add("get64/curl-command", getBigCurlCommand);
    // A pair refers to its two benchmarks by name, so these strings must match the ones passed to
    // add; renaming one means changing both places.
    addPair("GET 64 MiB: HTTPStream / libcurl easy", "get64/stream", "get64/curl-easy");
    addPair("GET 64 MiB: HTTPStream / curl command", "get64/stream", "get64/curl-command");
    addPair("GET 64 MiB: DAV transaction / libcurl easy", "get64/transaction", "get64/curl-easy");
    addPair("GET 64 MiB: DAV transaction / curl command", "get64/transaction", "get64/curl-command");

    // Each upload client writes to a target of its own in the WebDAV folder, so none overwrites
    // another's file.
    add("put64/stream", putBigStream);
    add("put64/transaction", putBigTransaction);
    add("put64/curl-easy", putBigCurlEasy);
    add("put64/curl-command", putBigCurlCommand);
    addPair("PUT 64 MiB: HTTPStream / libcurl easy", "put64/stream", "put64/curl-easy");
    addPair("PUT 64 MiB: HTTPStream / curl command", "put64/stream", "put64/curl-command");
    addPair("PUT 64 MiB: DAV transaction / libcurl easy", "put64/transaction", "put64/curl-easy");
    addPair("PUT 64 MiB: DAV transaction / curl command", "put64/transaction", "put64/curl-command");

    // The 200 and the size are plain text in these names and labels, and must be kept in step with
    // kSmallCount and kSmallSize by hand.
    add("get1k-x200/stream", getSmallStream);
    add("get1k-x200/transaction", getSmallTransaction);
    add("get1k-x200/curl-easy", getSmallCurlEasy);
    addPair("200 x GET 1 KiB: HTTPStream / libcurl easy", "get1k-x200/stream", "get1k-x200/curl-easy");
    addPair("200 x GET 1 KiB: DAV transaction / libcurl easy", "get1k-x200/transaction", "get1k-x200/curl-easy");
}

}  // namespace qk::bench
