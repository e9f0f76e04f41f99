// The transfer rows against the local Apache, every client on the same files of the run's
// folder: GET of 1 GiB into a file (http and https), PUT of 256 MiB read from a file, a Depth 1
// listing of 10,000 members, and 1,000 GETs of 4 KiB on one connection. The large files are
// sparse (made in no time, read by the server as zeros without touching the disk); every
// download goes to a new file that is removed, untimed, after each run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "bench/Bench.h"
#include "bench/DavixClient.h"
#include "bench/FileManagerRows.h"
#include "bench/Limits.h"
#include "bench/Listing.h"
#include "bench/Rows.h"
#include "bench/Transfers.h"
#include "dav/DAVRequest.h"
#include "QuindleKit/URL.h"
#include "platform/http/HTTPStream.h"
#include "requests/QDDAVGetToFileReader.h"
#include "requests/QDFileData.h"
#include "QuindleKit/ZVTransaction.h"

namespace qk::bench {

namespace {

namespace fs = std::filesystem;

// Whether the file-manager rows' files could be made (their rows are left out otherwise).
bool fileManagerReady = false;

// 268,435,456 bytes: the size of the upload file and also the value a successful upload run must
// return.
constexpr int64_t kUploadSize = int64_t(256) << 20;  // the upload
constexpr int kTinyCount = 1000;
constexpr int64_t kTinySize = 4096;


// These paths are built from server() at each call, so they follow the run folder it gives at that
// moment.
std::string outFolder() { return server().runFolder + "/out"; }
std::string uploadFile() { return server().runFolder + "/upload.bin"; }
std::string caFolder() { return server().runFolder + "/ca-hashed"; }
// Starts with a slash, so the same string serves after the server's root for the file on disk and
// after its base for the URL.
std::string tinyPath(int i) { return "/tiny/" + std::to_string(i) + ".bin"; }

// Extending a freshly truncated file with ftruncate sets its length without writing data. Size 0
// gives an empty file, as used for the listing's members.
bool makeSparse(const std::string& path, int64_t size) {
    qk::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return fd && ftruncate(fd.get(), size) == 0 && fd.close() == 0;
}

bool writeWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
    qk::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // One write call has to take the whole buffer; a short count is a failure and is not
    // continued.
    return fd && ::write(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fd.close() == 0;
}

// The -1 for a file that cannot be examined is the same value the clients return on failure, so a
// missing download can never equal a row's expected size.
int64_t fileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// The result is ignored, since a failed run may have left no file to remove.
void removeFile(const std::string& path) { ::unlink(path.c_str()); }

// --- ours --------------------------------------------------------------------------------------

ZV_DAVSession::Ref sessionFor(const std::string& base) {
    // Expects a base without a trailing slash. The path of a resource is passed with each request
    // instead.
    return ZV_DAVSession::sessionWithURL(qk::URL::URLWithString(base + "/"));
}

// Returns the local body's length once the transaction has succeeded, which the row compares with
// kUploadSize. A file that cannot be opened as a body gives -1 before any request is made.
int64_t ourPutFromFile(const ZV_DAVSession::Ref& session, const std::string& path, const std::string& file) {
    auto body = ZV_QDFileData::dataWithLocalFile(file);
    if (!body) return -1;
    auto put = ZV_DAVRequest::requestWithSessionEscapedURI(session, "PUT", path);
    put->setRequestBodyWithData(body);
    auto transaction = ZV_ZVTransaction::_transactionWithRequest(put, true, {});
    transaction->_dispatch();
    // Read straight after the dispatch, which relies on the transaction being synchronous.
    return transaction->isSuccessful() ? static_cast<int64_t>(body->length()) : -1;
}

// --- libcurl -----------------------------------------------------------------------------------

struct EasyFree {
    // The handle is held by a shared_ptr because the client functions are stored in std::function,
    // which needs copyable captures. The last copy to go frees the handle; curl_easy_cleanup
    // ignores a null one.
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::shared_ptr<CURL>;

// Options set here stay on the handle from one transfer to the next, so the transfer functions
// below set only what belongs to their own job.
Easy newEasy(const std::optional<std::string>& caFile = std::nullopt) {
    Easy easy(curl_easy_init(), EasyFree{});
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
    // A large receive buffer, so that each write into the file is a large one.
    curl_easy_setopt(easy.get(), CURLOPT_BUFFERSIZE, static_cast<long>(kFileChunk));
    // libcurl copies the string, so the caller's path need not outlive this call.
    if (caFile) curl_easy_setopt(easy.get(), CURLOPT_CAINFO, caFile->c_str());
    return easy;
}

// A write may take fewer bytes than offered, so the loop goes on from where it stopped: of 16,384
// bytes with 10,000 taken, the next call offers the remaining 6,384. Returning 0 for a block that
// had data makes libcurl abort the transfer, so curl_easy_perform reports an error.
size_t writeToFd(char* data, size_t size, size_t count, void* user) {
    int fd = *static_cast<int*>(user);
    size_t length = size * count, done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, data + done, length - done);
        if (n <= 0) return 0;
        done += static_cast<size_t>(n);
    }
    return length;
}

// A short read is fine, as libcurl asks again; 0 at the end of the file ends the body. A read
// error must be turned into the abort code, because -1 cast to size_t would look like a huge
// count.
size_t readFromFd(char* buffer, size_t size, size_t count, void* user) {
    ssize_t n = ::read(*static_cast<int*>(user), buffer, size * count);
    return n < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(n);
}

// Claims the whole block as handled. Without a write function libcurl would print the response
// body to stdout, in the middle of the tables.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// Gives 0 or -1, not a size; the callers supply that. The status has to be checked as well,
// because libcurl counts a completed 404 exchange as a success unless told otherwise. 201 / 100 is
// 2 and passes, 404 / 100 is 4 and does not.
int64_t performed(CURL* easy) {
    if (curl_easy_perform(easy) != CURLE_OK) return -1;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status / 100 == 2 ? 0 : -1;
}

int64_t curlPutFromFile(CURL* easy, const std::string& url, const std::string& file) {
    // Opened anew for each run, so reading starts at offset 0 although the curl handle is reused.
    qk::FileDescriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    int64_t size = fileSize(file);
    if (!in || size < 0) return -1;
    int fd = in.get();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &readFromFd);
    // The handle keeps a pointer to this local variable, which is valid only until the function
    // returns. Each call must set it again before it performs.
    curl_easy_setopt(easy, CURLOPT_READDATA, &fd);
    // The cast matters because curl_easy_setopt is variadic and converts nothing: this option
    // reads a curl_off_t. Knowing the size lets libcurl announce the length of the body up front.
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discardBody);
    int64_t ok = performed(easy);
    // Takes the reused handle out of upload mode, after a failed transfer too; the next call
    // switches it on again.
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
    return ok < 0 ? -1 : size;
}

}  // namespace

// The service's GET into a destination file: a ZV_DAVRequest with the file reader, run in a
// synchronous transaction like the other downloads of the suite.
int64_t ourGetToFile(const ZV_DAVSession::Ref& session, const std::string& path, const std::string& file) {
    // The reader is given the destination file and attached to the request, so the body goes to
    // disk as part of the timed transaction.
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath(path, file);
    if (!reader) return -1;
    auto request = ZV_DAVRequest::requestWithSessionEscapedURI(session, "GET", path);
    request->addResponseBodyReader(reader);
    auto transaction = ZV_ZVTransaction::_transactionWithRequest(request, true, {});
    transaction->_dispatch();
    // Stricter than the curl path, which takes any 2xx status: a 206 with part of the file, for
    // one, is a failure here.
    if (!transaction->isSuccessful() || request->httpStatusCode() != 200) return -1;
    // The size on disk is returned rather than a count of received bytes, so a file that came out
    // short fails the row's comparison.
    return fileSize(file);
}

int64_t curlGetToFile(CURL* easy, const std::string& url, const std::string& file) {
    // Truncates what is there, so bytes from an earlier download cannot add to the size measured
    // at the end.
    qk::FileDescriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out) return -1;
    int fd = out.get();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Sets the request method explicitly, whatever the reused handle was last used for.
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeToFd);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &fd);
    int64_t ok = performed(easy);
    // The close comes first in the condition, so it happens whether or not the transfer succeeded,
    // and an error it reports also fails the run. The size is taken only after it.
    if (out.close() != 0 || ok < 0) return -1;
    return fileSize(file);
}

namespace {

// --- the rows ------------------------------------------------------------------------------------

using Kind = RowClient::Kind;

// Fills the first five members in their declared order, so it depends on the layout of RowClient.
// The remaining ones keep their defaults: no check, no memory figure and no cap on rounds.
RowClient client(std::string name, Kind kind, std::function<int64_t()> run, std::function<void()> after = {}) {
    return RowClient{std::move(name), kind, std::move(run), std::move(after), std::nullopt};
}

// A row's file for one client: a new name in the run's out folder, removed after each run.
std::string outFile(const std::string& row, const std::string& who) { return outFolder() + "/" + row + "-" + who; }

// Builds the http or https form of the same job. Session, curl handle and davix client are made
// once here and captured by the run functions, so they last as long as the row and are reused from
// round to round. There is no warm-up, so the first timed round includes whatever set-up they do
// on first use.
Row hugeGetRow(bool tls) {
    const std::string key = tls ? "get1g-https" : "get1g-http";
    const std::string base = tls ? server().httpsBase : server().base;
    const std::string url = base + std::string(kHugePath);
    Row row{key, std::string("GET 1 GiB into a file, ") + (tls ? "https" : "http"), kHugeSize, kHugeSize, true, false, {}};

    auto session = sessionFor(base);
    // Each client writes to a name of its own, here "get1g-http-ours" in the out folder, so no
    // client meets a file left by another.
    auto ours = outFile(key, "ours");
    // The captures are by value because the functions run long after this one has returned and its
    // locals are gone.
    row.clients.push_back(client(
        "ours (DAV GET, file reader, transaction)", Kind::Ours,
        [session, ours] { return ourGetToFile(session, kHugePath, ours); }, [ours] { removeFile(ours); }));

    auto command = outFile(key, "curl-command");
    std::vector<std::string> args{"--output", command};
    if (tls) args.insert(args.end(), {"--cacert", server().caFile});
    args.push_back(url);
    // The command's exit status is tested first; the size of the file it wrote is then the result,
    // as for the other clients.
    row.clients.push_back(client(
        "curl command (process start included)", Kind::Peer,
        [args, command] { return runCurlCommand(args) == 0 ? fileSize(command) : -1; }, [command] { removeFile(command); }));

    auto easy = tls ? newEasy(server().caFile) : newEasy();
    auto easyFile = outFile(key, "curl-easy");
    row.clients.push_back(client(
        "libcurl easy (handle reused)", Kind::Peer, [easy, url, easyFile] { return curlGetToFile(easy.get(), url, easyFile); },
        [easyFile] { removeFile(easyFile); }));

    // Takes the hashed CA folder, where the curl clients take the file. That folder is made at the
    // end of prepareRowFiles, which therefore has to succeed before the https row can run.
    auto davix = std::make_shared<DavixClient>(tls ? std::optional<std::string>(caFolder()) : std::nullopt);
    auto davixFile = outFile(key, "davix");
    row.clients.push_back(client(
        "libdavix (DavFile::getToFd)", Kind::Peer, [davix, url, davixFile] { return davix->getToFile(url, davixFile); },
        [davixFile] { removeFile(davixFile); }));

    auto limitFile = outFile(key, "limit");
    // The limit speaks the same protocol as the row, so the https clients are measured against a
    // stream that also pays for encryption.
    if (tls) {
        row.clients.push_back(client(
            "TLS ceiling (OpenSSL stream to file)", Kind::Limit,
            [limitFile] { return tlsGetToFile(server().httpsPort, kHugePath, server().caFile, limitFile); },
            [limitFile] { removeFile(limitFile); }));
    } else {
        row.clients.push_back(client(
            "TCP-to-file (raw socket)", Kind::Limit,
            [limitFile] { return rawGetToFile(server().httpPort, kHugePath, limitFile); }, [limitFile] { removeFile(limitFile); }));
    }
    return row;
}

// No client has an after function: each one uploads to its own URL, later rounds replace what
// earlier ones stored, and removeRowFiles deletes the results at the end.
Row uploadRow() {
    Row row{"put256", "PUT 256 MiB read from a file", kUploadSize, kUploadSize, true, false, {}};
    auto session = sessionFor(server().base);
    const std::string file = uploadFile();
    row.clients.push_back(client("ours (DAV PUT, file data body, transaction)", Kind::Ours,
                                 [session, file] { return ourPutFromFile(session, "/dav/put-ours.bin", file); }));
    const std::string commandURL = server().base + "/dav/put-command.bin";
    row.clients.push_back(client("curl command (process start included)", Kind::Peer, [file, commandURL] {
        // The command gives no byte count, so exit status 0 stands for the full size.
        return runCurlCommand({"--output", "/dev/null", "--upload-file", file, commandURL}) == 0 ? kUploadSize : -1;
    }));
    auto easy = newEasy();
    const std::string easyURL = server().base + "/dav/put-easy.bin";
    row.clients.push_back(client("libcurl easy (handle reused)", Kind::Peer,
                                 [easy, file, easyURL] { return curlPutFromFile(easy.get(), easyURL, file); }));
    auto davix = std::make_shared<DavixClient>();
    const std::string davixURL = server().base + "/dav/put-davix.bin";
    row.clients.push_back(
        client("libdavix (DavFile::put from the descriptor)", Kind::Peer, [davix, file, davixURL] { return davix->putFromFile(davixURL, file); }));
    return row;
}

Row listingRow() {
    // The expected value is a count of members, not bytes. With bytesPerRun at 0 the MiB/s column
    // shows "-" and no rate of ours is recorded for this row.
    Row row{"list10k", "Depth 1 listing, 10,000 members, parsed", kListMembers, 0, false, true, {}};
    auto session = sessionFor(server().base);
    row.clients.push_back(client("ours (DAVListMembers, member dicts)", Kind::Ours,
                                 [session] { return ourListing(session, kListPath); }));
    const std::string url = server().base + std::string(kListPath);
    auto body = outFile("list10k", "body.xml");
    auto answer = outFile("list10k", "curl-command");
    row.clients.push_back(client(
        "curl command (body to a file only, no parse)", Kind::Reference,
        [url, body, answer] {
            // Written once and then kept, since the after function removes only the answer. The
            // row has a warm-up round, so the write normally falls there and not in a timed one.
            if (!fs::exists(body)) {
                std::vector<uint8_t> bytes(listingBody().begin(), listingBody().end());
                if (!writeWhole(body, bytes)) return int64_t(-1);
            }
            int rc = runCurlCommand({"--request", "PROPFIND", "--header", "Depth: 1", "--header",
                                     "Content-Type: application/xml; charset=utf-8", "--data-binary", "@" + body,
                                     "--output", answer, url});
            // Nothing counts the members here; a non-empty answer is reported as the full 10,000.
            // The client is a Reference, so its time cannot become the best peer's.
            return rc == 0 && fileSize(answer) > 0 ? int64_t(kListMembers) : int64_t(-1);
        },
        [answer] { removeFile(answer); }));
    auto easy = newEasy();
    row.clients.push_back(client("libcurl easy + expat (maps)", Kind::Peer, [easy, url] { return curlListing(easy.get(), url); }));
    auto davix = std::make_shared<DavixClient>();
    row.clients.push_back(
        client("libdavix (DavFile::listCollection)", Kind::Peer, [davix, url] { return davix->listMembers(url); }));
    return row;
}

// A run must return the sum of the bodies, 4,096 x 1,000 = 4,096,000 bytes, so a single short
// answer fails a client that adds them up.
Row tinyRow() {
    Row row{"get4k-x1000", "1,000 GETs of 4 KiB on one connection", kTinySize * kTinyCount, kTinySize * kTinyCount, false,
            true, {}};
    std::vector<std::string> paths, urls;
    // The same files in two forms: bare paths for the session and raw socket clients, full URLs
    // for libcurl and libdavix.
    for (int i = 0; i < kTinyCount; ++i) {
        paths.push_back(tinyPath(i));
        urls.push_back(server().base + tinyPath(i));
    }
    // Each run opens its own session, handle or context, so its 1,000 requests share one new
    // connection: the server closes a connection after about 1,000 requests, and a connection
    // kept from the run before would be replaced part-way. Our connections outlive the session
    // (they are pooled for the process), so after each run one untimed request asks the server
    // to close the one in use.
    row.clients.push_back(client(
        "ours (1,000 transactions, one session)", Kind::Ours,
        [paths] {
            auto session = sessionFor(server().base);
            int64_t total = 0;
            for (const auto& path : paths) {
                int64_t n = transactionGet(session, path);
                // One failed request ends the run with -1 instead of a partial sum. The client
                // then sits out the rest of the row.
                if (n < 0) return int64_t(-1);
                total += n;
            }
            return total;
        },
        [] {
            auto request = ZV_DAVRequest::requestWithSessionEscapedURI(sessionFor(server().base), "GET", kTinyWarmUpPath);
            request->setHeader("Connection", std::string("close"));
            ZV_ZVTransaction::_transactionWithRequest(request, true, {})->_dispatch();
        }));
    // One process: curl expands the range itself and keeps the connection between its URLs.
    const std::string glob = server().base + "/tiny/[0-" + std::to_string(kTinyCount - 1) + "].bin";
    // The range includes both ends, so [0-999] names 1,000 files. Success rests on the exit
    // status, and the byte count is then the constant.
    row.clients.push_back(client("curl command (one process, URL range)", Kind::Peer, [glob] {
        return runCurlCommand({glob}, true) == 0 ? kTinySize * kTinyCount : int64_t(-1);
    }));
    row.clients.push_back(client("libcurl easy (one handle for the 1,000)", Kind::Peer, [urls] {
        // Made inside the run, so creating the handle and opening its connection are part of the
        // time.
        auto easy = newEasy();
        int64_t total = 0;
        std::string sink;
        for (const auto& url : urls) {
            sink.clear();
            int64_t n = curlGet(easy.get(), url, sink);
            if (n < 0) return int64_t(-1);
            total += n;
        }
        return total;
    }));
    row.clients.push_back(client("libdavix (one context, DavFile::getFull each)", Kind::Peer,
                                 [urls] { return DavixClient().getEach(urls); }));
    row.clients.push_back(client("minimal C client (raw socket, keep-alive)", Kind::Limit,
                                 [paths] { return rawKeepAliveGets(server().httpPort, paths); }));
    return row;
}

}  // namespace

// Has to run before transferRows, which reads fileManagerReady, and before the rows, which need
// the files. It stops at the first failure it tests for and leaves what it has made so far;
// removeRowFiles can clear that away.
bool prepareRowFiles() {
    std::error_code error;
    fs::create_directories(outFolder(), error);
    fs::create_directories(server().root + "/tiny", error);
    fs::create_directories(server().root + std::string(kListPath), error);
    if (error) return false;
    if (!makeSparse(server().root + std::string(kHugePath), kHugeSize) || !makeSparse(uploadFile(), kUploadSize)) return false;
    // One buffer is written to all 1,000 files, so they have the same content and size.
    auto tiny = patternBytes(kTinySize);
    for (int i = 0; i < kTinyCount; ++i)
        if (!writeWhole(server().root + tinyPath(i), tiny)) return false;
    for (int i = 0; i < kListMembers; ++i) {
        char name[32];
        // The number is padded to five digits, so 42 gives "member-00042.txt", and 0 to 9999 give
        // 10,000 distinct names of equal length.
        std::snprintf(name, sizeof name, "member-%05d.txt", i);
        if (!makeSparse(server().root + std::string(kListPath) + name, 0)) return false;
    }
    // Trusted for our https client, the libcurl handle and the curl command by file; libdavix
    // takes a hashed folder.
    qk::HTTPStream::setTrustedCAFile(server().caFile);
    // A failure here does not fail the preparation: the flag stays false, transferRows leaves
    // those rows out and the other rows still run.
    fileManagerReady = prepareFileManagerFiles();
    if (!fileManagerReady)
        std::fprintf(stderr, "the file-manager rows are left out: their files could not be made (no Basic member area?)\n");
    return makeHashedCAFolder(server().caFile, caFolder());
}

// Works after a partial preparation as well: remove_all takes files and folders alike, does not
// treat a missing path as an error, and reports other problems in the ignored code instead of
// throwing.
void removeRowFiles() {
    std::error_code ignored;
    for (const auto& path : {server().root + std::string(kHugePath), uploadFile(), outFolder(), caFolder(), server().root + "/tiny",
                             server().root + "/dav/list", server().root + "/dav/put-ours.bin",
                             server().root + "/dav/put-command.bin", server().root + "/dav/put-easy.bin",
                             server().root + "/dav/put-davix.bin"})
        fs::remove_all(path, ignored);
    removeFileManagerFiles();
}

// The order here is the order in which runRows takes the rows. The file-manager rows come last, so
// a goal among them that looks up our rate in one of the rows above finds it, provided that row
// passed the filter and gave a rate.
std::vector<Row> transferRows() {
    std::vector<Row> rows;
    rows.push_back(hugeGetRow(false));
    rows.push_back(hugeGetRow(true));
    rows.push_back(uploadRow());
    rows.push_back(listingRow());
    rows.push_back(tinyRow());
    if (fileManagerReady)
        for (auto& row : fileManagerRows()) rows.push_back(std::move(row));
    return rows;
}

}  // namespace qk::bench
