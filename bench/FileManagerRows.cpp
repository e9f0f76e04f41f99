// The file-manager rows (FileManagerRows.h). Ours: a synchronous storage session for bob that
// sends Basic at once, copying with copyPath between a folder of the run and a path directly
// below bob's area (such a destination has no local parent, so copyPath takes it as remote).
// rclone: its webdav backend, which knows Basic but not Digest (hence the Basic area), one
// remote of the same area configured by environment variables. Remote copies are removed on
// the server's disk after every run, local ones likewise.
#include "bench/FileManagerRows.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuindleKit/ZVCredential.h"
#include "QuindleKit/ZVKovraSession.h"
#include "QuindleKit/ZVTransaction.h"
#include "bench/Bench.h"
#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"
#include "platform/Files.h"
#include "requests/QDFileData.h"

extern char** environ;

namespace qk::bench {

namespace {

namespace fs = std::filesystem;

// 100 folders of 100 files make 10,000 files, and at 4096 bytes each 40,960,000 bytes, about 39
// MiB. The file count is also what treeBytes demands exactly, so a change here moves both what
// writeTree makes and what a run must deliver. The row titles and the three-digit names are
// written for these values.
constexpr int kTreeFolders = 100;
constexpr int kTreeFilesPerFolder = 100;
constexpr int kTreeFiles = kTreeFolders * kTreeFilesPerFolder;
constexpr int64_t kTreeFileSize = 4096;
constexpr int64_t kTreeBytes = kTreeFiles * kTreeFileSize;
constexpr int64_t kBigFileSize = int64_t(1) << 30;
// The memory children's warm-up: a small job of the same kind.
constexpr int kWarmFolders = 2;
constexpr int kWarmFilesPerFolder = 5;

// Area and owner together form the path /members-basic/bob, used both on the server's disk
// (areaFolder) and in the URLs of rclone and the standard requests, so the two must stay in step
// with the server's own layout.
constexpr const char* kArea = "members-basic";
constexpr const char* kOwner = "bob";
constexpr const char* kPassword = "bobpass";
constexpr const char* kRemote = "qkbench";  // rclone's name for the area

// On the server, directly below the area; every name the rows make there starts with "bench-".
constexpr const char* kRemoteTree = "bench-tree10k";
constexpr const char* kRemoteWarmTree = "bench-tree-warm";
constexpr const char* kRemoteBigFile = "bench-file1g.bin";
constexpr const char* kRemoteSmallFile = "bench-small.bin";

// The area on the server's disk, and the rows' local folder beside the document root.
std::string areaFolder(const std::string& root) { return root + "/" + kArea + "/" + kOwner; }
// A root of /tmp/run/htdocs gives /tmp/run/fm, outside the document root but inside the run's
// temporary folder. The helpers take the root as an argument because the memory child has no
// filled server() to ask.
std::string localFolder(const std::string& root) { return fs::path(root).parent_path().string() + "/fm"; }
std::string outFolder(const std::string& root) { return localFolder(root) + "/out"; }

class BenchMember : public ZV_ZVCredential {
public:
    std::optional<std::string> owner() const override { return std::string(kOwner); }
    std::optional<std::string> password() const override { return std::string(kPassword); }
    std::optional<std::string> name() const override { return std::string(kOwner); }
    std::optional<std::string> managedName() const override { return name(); }
    std::optional<std::string> applicationID() const override { return std::string("com.example.bench"); }
    std::optional<std::string> applicationName() const override { return std::nullopt; }
    std::optional<std::string> _applicationPrefix() const override { return std::string(kArea); }
    std::shared_ptr<const qk::URL> _diskURL() const override { return nullptr; }
    std::string _userAgent() const override { return "QuindleKit-bench"; }
};

// Null when the session cannot be made; treeRow and bigFileRow still build their client then,
// whose runs return -1, and the memory child exits with 1. Only plain http to the loopback address
// is set up, matching the base URL rclone is given.
ZV_ZVKovraSessionRef memberSession(uint16_t port) {
    auto session = ZV_ZVKovraSession::_initWithCredentials(std::make_shared<BenchMember>(), std::string(kOwner),
                                                           std::string("127.0.0.1"), port, std::string("http"));
    if (!session) return nullptr;
    session->setIsSynchronous(true);
    // As rclone does: the credentials with the first request, no challenge first.
    session->_setUseBasicAuth(true);
    return session;
}

// --- files ---------------------------------------------------------------------------------------

bool writeWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
    // One write call must take the entire buffer: a short write counts as failure and is not
    // resumed, which suits the 4 KiB files made here. The close is checked too, since some file
    // systems report a failed write only then.
    qk::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return fd && ::write(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fd.close() == 0;
}

// ftruncate extends the empty file without writing data, so where the file system supports holes
// the 1 GiB source takes almost no disk space; it reads back as zeros.
bool makeSparse(const std::string& path, int64_t size) {
    qk::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return fd && ftruncate(fd.get(), size) == 0 && fd.close() == 0;
}

int64_t sizeOfFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : -1;
}

// folders x files of 4 KiB, "d000/f000.bin" on; each file's first bytes name it, so that no
// two are alike.
bool writeTree(const std::string& top, int folders, int filesPerFolder) {
    std::error_code error;
    fs::create_directories(top, error);
    if (error) return false;
    // One buffer serves the whole tree. Each name, such as /d000/f000.bin, is 14 characters long
    // and overwrites the one before it completely, while the rest of the pattern stays the same.
    // This holds as long as both numbers keep to three digits.
    auto bytes = patternBytes(static_cast<size_t>(kTreeFileSize));
    for (int d = 0; d < folders; ++d) {
        char folder[16];
        std::snprintf(folder, sizeof folder, "/d%03d", d);
        // create_directory returns false with no error when the folder is already there, so only a
        // false with an error set is a failure.
        if (!fs::create_directory(top + folder, error) && error) return false;
        for (int f = 0; f < filesPerFolder; ++f) {
            char name[32];
            int n = std::snprintf(name, sizeof name, "%s/f%03d.bin", folder, f);
            std::memcpy(bytes.data(), name, static_cast<size_t>(n));
            if (!writeWhole(top + name, bytes)) return false;
        }
    }
    return true;
}

// The bytes of the regular files below top; -1 unless there are exactly `files` of them.
// The server's property folders (".DAV") are not counted.
int64_t treeBytes(const std::string& top, int files) {
    // Walks the copy on disk with the non-throwing calls. A missing top sets the error at once and
    // ends in -1, as does a wrong count, so 9,999 of 10,000 files is a failed run and not a
    // slightly smaller one.
    std::error_code error;
    int count = 0;
    int64_t bytes = 0;
    fs::recursive_directory_iterator it(top, error), end;
    for (; !error && it != end; it.increment(error)) {
        if (it->is_directory(error) && it->path().filename() == ".DAV") {
            // Skipping the entry alone would not keep the iterator out of the folder; without this
            // call the files below .DAV would be counted and could spoil the exact total of an
            // upload.
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(error)) continue;
        ++count;
        bytes += static_cast<int64_t>(it->file_size(error));
    }
    return !error && count == files ? bytes : -1;
}

void removeAll(const std::string& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// --- child processes -----------------------------------------------------------------------------

long valueAfter(const std::string& text, const std::string& key) {
    // In a report of PEAK_KIB=2048 TOTAL_KIB=30000 the key PEAK_KIB= gives 2048, as atol stops at
    // the space. A missing key gives -1, the same value statusKiB uses for a missing field.
    auto at = text.find(key);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + key.size());
}

struct Launched {
    int status = -1;     // the exit status; -1 when it did not exit normally
    std::string report;  // what it wrote to descriptor 3
};

// Runs this program (argv[0] args...) with the given environment, descriptor 3 a pipe whose
// text comes back; its standard output and error are ours.
Launched launchSelf(const std::vector<std::string>& args, char* const* env) {
    Launched launched;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return launched;
    qk::FileDescriptor readEnd(fds[0]), writeEnd(fds[1]);
    std::vector<std::string> argv{"qk_bench"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 3);
    pid_t pid = -1;
    // /proc/self/exe names the running program itself, so the launch works whatever the current
    // folder or the path main was started with.
    int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, raw.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end has to go before the read loop: while it stays open the pipe never
    // reports its end and the loop would wait for ever.
    writeEnd.reset();
    if (rc != 0) return launched;
    char buffer[256];
    ssize_t n;
    // Reads until end of file before waiting, as a child with more to say than the pipe holds
    // would block in its write while we blocked in waitpid. An interrupted read gives -1 with
    // EINTR and is tried again.
    while ((n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) launched.report.append(buffer, static_cast<size_t>(n));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return launched;
    launched.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return launched;
}

// Our client's peak memory for one job, in a fresh process.
MemoryPeak ourPeak(const std::string& mode) {
    // The order mode, base, root is the one main reads for --fm-memory. The child prints its
    // growth over the start and its total, which fill the two fields in that order; a child that
    // failed leaves the default MemoryPeak.
    auto launched = launchSelf({"--fm-memory=" + mode, server().base, server().root}, environ);
    if (launched.status != 0) return {};
    return MemoryPeak{valueAfter(launched.report, "PEAK_KIB="), valueAfter(launched.report, "TOTAL_KIB=")};
}

// --- rclone --------------------------------------------------------------------------------------

// Its standard output, when the command exits with 0.
std::optional<std::string> commandOutput(std::vector<std::string> argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    qk::FileDescriptor readEnd(fds[0]), writeEnd(fds[1]);
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset();
    if (rc != 0) return std::nullopt;
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(buffer, static_cast<size_t>(n));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The environment rclone runs in: ours without proxies or rclone settings of the user, and
// the one remote; nullopt when rclone cannot be run.
struct RcloneEnvironment {
    std::vector<std::string> entries;
    std::vector<char*> pointers;
};

std::shared_ptr<RcloneEnvironment> rcloneEnvironment() {
    // Made on the first call and kept for the run, failure included: without rclone the null
    // result is not tried again. server() must be filled by then, because its base and root go
    // into the entries.
    static std::shared_ptr<RcloneEnvironment> made = [] {
        // rclone expects the password in a remote's settings in its obscured form, so rclone
        // itself is asked to produce it; this also shows whether the program can be run at all.
        auto obscured = commandOutput({"rclone", "obscure", kPassword});
        if (!obscured || obscured->empty()) return std::shared_ptr<RcloneEnvironment>();
        auto env = std::make_shared<RcloneEnvironment>();
        const char* dropped[] = {"RCLONE_", "http_proxy=", "https_proxy=", "HTTP_PROXY=", "HTTPS_PROXY=", "ALL_PROXY=",
                                 "all_proxy=", "NO_PROXY=", "no_proxy="};
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            if (std::none_of(std::begin(dropped), std::end(dropped),
                             [&](const char* prefix) { return entry.rfind(prefix, 0) == 0; }))
                env->entries.push_back(entry);
        }
        // The part after RCLONE_CONFIG_ is kRemote in capitals, which is how rclone ties these
        // variables to the name qkbench before the colon; renaming one means renaming the other.
        const std::string remote = std::string("RCLONE_CONFIG_") + "QKBENCH";
        // A config file that is never made: the remote lives in the environment alone.
        env->entries.push_back("RCLONE_CONFIG=" + localFolder(server().root) + "/rclone.conf");
        env->entries.push_back(remote + "_TYPE=webdav");
        env->entries.push_back(remote + "_URL=" + server().base + "/" + kArea + "/" + kOwner);
        env->entries.push_back(remote + "_VENDOR=other");
        env->entries.push_back(remote + "_USER=" + kOwner);
        env->entries.push_back(remote + "_PASS=" + *obscured);
        env->entries.push_back("NO_PROXY=*");
        // Only now is the vector final: a push_back after this could move the strings and leave
        // the pointers dangling.
        for (auto& entry : env->entries) env->pointers.push_back(entry.data());
        env->pointers.push_back(nullptr);
        return env;
    }();
    return made;
}

std::string remoteOf(const std::string& name) { return std::string(kRemote) + ":" + name; }

// --- the rows ------------------------------------------------------------------------------------

using Kind = RowClient::Kind;

// Client order in every row, for the goals.
constexpr size_t kOurs = 0;
// The goals index seconds and memory with these two, so both row builders must push our client
// first and the single-transfer rclone second.
constexpr size_t kRcloneOne = 1;

RowClient makeClient(std::string name, Kind kind, std::function<int64_t()> run, std::function<int64_t()> check,
                     std::function<void()> after) {
    RowClient client{std::move(name), kind, std::move(run), std::move(after), std::nullopt};
    client.check = std::move(check);
    return client;
}

// rclone ARGS, through the launcher: a run fails when rclone does; its high-water mark over
// the rounds is the client's memory. One retry at most (rclone's default is three whole
// passes), so that a failure shows as one and not as a slow run.
RowClient rcloneClient(std::string name, std::vector<std::string> args, std::function<int64_t()> check,
                       std::function<void()> after) {
    // Shared by the run and memory functions, which outlive this call and may be copied with the
    // client; -1 means that no run has reported yet.
    auto peak = std::make_shared<long>(-1);
    auto env = rcloneEnvironment();
    std::vector<std::string> launch{"--rusage-exec", "rclone"};
    launch.insert(launch.end(), args.begin(), args.end());
    launch.insert(launch.end(), {"--quiet", "--retries", "1"});
    auto client = makeClient(
        std::move(name), Kind::Peer,
        [env, launch, peak]() -> int64_t {
            // env is null when rclone could not be run, so this function must not be called on a
            // client whose unavailable text is set.
            auto launched = launchSelf(launch, env->pointers.data());
            if (launched.status != 0) return -1;
            *peak = std::max(*peak, valueAfter(launched.report, "MAXRSS_KIB="));
            return 0;
        },
        std::move(check), std::move(after));
    client.memory = [peak] { return MemoryPeak{-1, *peak}; };
    if (!env) client.unavailable = "rclone cannot be run";
    return client;
}

// copyPath takes a path as local when something exists there: the rows' remote names must not.
std::optional<std::string> remoteNamesClash() {
    // Something at /bench-tree10k on this machine's own disk would turn a download's source into a
    // local path, so the finding becomes the reason our client is unavailable.
    for (const char* name : {kRemoteTree, kRemoteBigFile}) {
        std::error_code error;
        if (fs::exists(std::string("/") + name, error)) return std::string("/") + name + " exists locally";
    }
    return std::nullopt;
}

RowGoal speedAgainstRclone() {
    return RowGoal{"ours / rclone --transfers 1 (time) <= 1",
                   [](const RowFigures& f) -> std::optional<double> {
                       if (!f.seconds[kOurs] || !f.seconds[kRcloneOne] || *f.seconds[kRcloneOne] <= 0) return std::nullopt;
                       return *f.seconds[kOurs] / *f.seconds[kRcloneOne];
                   },
                   RowGoal::Test::AtMost, 1.0};
}

RowGoal treeMemory() {
    return RowGoal{"ours peak RSS above start <= 32 MiB",
                   [](const RowFigures& f) -> std::optional<double> {
                       long kib = f.memory[kOurs].aboveStartKiB;
                       if (kib < 0) return std::nullopt;
                       return static_cast<double>(kib) / 1024.0;
                   },
                   RowGoal::Test::AtMost, 32.0, " MiB"};
}

// Ours against the standard request of another row (its MiB/s, this run).
RowGoal rateAgainstRow(const std::string& key) {
    // Comparing rates and not times lets the other row move a different amount of data. That row
    // has to have its figure already, or no ratio comes out; 95 against 100 MiB/s gives 0.95, just
    // enough.
    return RowGoal{"ours MiB/s / " + key + " ours MiB/s >= 0.95",
                   [key](const RowFigures& f) -> std::optional<double> {
                       auto ours = f.mibPerSecond(kOurs);
                       auto standard = ourMiBPerSecondInRow(key);
                       if (!ours || !standard || *standard <= 0) return std::nullopt;
                       return *ours / *standard;
                   },
                   RowGoal::Test::AtLeast, 0.95};
}

// Builds one tree row with three clients: ours, rclone with one transfer and rclone with its
// default. Each gets its own destination, a check that counts there and a clean-up that removes
// it. Their functions capture by value, since they are called after this function has returned.
Row treeRow(bool up) {
    const std::string key = up ? "tree10k-up" : "tree10k-down";
    Row row{key,
            std::string("Tree of 10,000 x 4 KiB, ") + (up ? "up (copyPath)" : "down (copyPath)"),
            kTreeBytes, kTreeBytes, true, false, {}};
    row.filesPerRun = kTreeFiles;
    const std::string area = areaFolder(server().root), local = localFolder(server().root), out = outFolder(server().root);
    auto session = memberSession(server().httpPort);
    const std::string ourName = "ours (copyPath, storage session, Basic)";

    if (up) {
        const std::string source = local + "/tree10k";
        // Gives the destination as a folder on the server's disk, such as
        // AREA/bench-tree10k-up-ours, while the copies address it as /bench-tree10k-up-ours or
        // through rclone's remote. Both spellings must stay alike, or check and clean-up would
        // look in the wrong place; the bench- prefix is what removeFileManagerFiles searches for.
        auto target = [area, key](const std::string& who) { return area + "/bench-" + key + "-" + who; };
        const std::string ours = target("ours");
        row.clients.push_back(makeClient(
            ourName, Kind::Ours,
            [session, source, key] {
                return session && session->copyPath(source, "/bench-" + key + "-ours", nullptr) ? int64_t(0) : int64_t(-1);
            },
            [ours] { return treeBytes(ours, kTreeFiles); }, [ours] { removeAll(ours); }));
        // The empty string stands for rclone's default: no --transfers is passed, and the
        // destination is named rclone4 for the default number. The single transfer comes first to
        // match kRcloneOne.
        for (const char* transfers : {"1", ""}) {
            const std::string who = std::string("rclone") + (*transfers ? transfers : "4");
            const std::string dest = target(who);
            std::vector<std::string> args{"copy", source, remoteOf("bench-" + key + "-" + who)};
            if (*transfers) args.insert(args.end(), {"--transfers", transfers});
            row.clients.push_back(rcloneClient(*transfers ? "rclone copy --transfers 1" : "rclone copy (default: 4 transfers)",
                                               args, [dest] { return treeBytes(dest, kTreeFiles); },
                                               [dest] { removeAll(dest); }));
        }
    } else {
        auto target = [out, key](const std::string& who) { return out + "/" + key + "-" + who; };
        const std::string ours = target("ours");
        row.clients.push_back(makeClient(
            ourName, Kind::Ours,
            [session, ours] {
                return session && session->copyPath(std::string("/") + kRemoteTree, ours, nullptr) ? int64_t(0) : int64_t(-1);
            },
            [ours] { return treeBytes(ours, kTreeFiles); }, [ours] { removeAll(ours); }));
        for (const char* transfers : {"1", ""}) {
            const std::string dest = target(std::string("rclone") + (*transfers ? transfers : "4"));
            std::vector<std::string> args{"copy", remoteOf(kRemoteTree), dest};
            if (*transfers) args.insert(args.end(), {"--transfers", transfers});
            row.clients.push_back(rcloneClient(*transfers ? "rclone copy --transfers 1" : "rclone copy (default: 4 transfers)",
                                               args, [dest] { return treeBytes(dest, kTreeFiles); },
                                               [dest] { removeAll(dest); }));
        }
    }
    // rclone's webdav backend starts at most one request per 10 ms (its pacer, for every
    // transfer together): a tree run takes minutes and varies little, so one round each.
    for (auto& client : row.clients)
        if (client.kind == Kind::Peer) client.maxRounds = 1;
    row.clients[kOurs].memory = [up] { return ourPeak(up ? "tree-up" : "tree-down"); };
    if (auto clash = remoteNamesClash()) row.clients[kOurs].unavailable = *clash;
    row.goals = {speedAgainstRclone(), treeMemory()};
    return row;
}

// Has the same three clients as treeRow, but for one file, so rclone uses copyto, which names the
// destination file itself, and the check is a size. A fourth client makes a plain request on the
// DAV session taken from the same storage session, as a reference.
Row bigFileRow(bool up) {
    const std::string key = up ? "file1g-up" : "file1g-down";
    Row row{key,
            std::string("File of 1 GiB, ") + (up ? "up (copyPath)" : "down (copyPath)"),
            kBigFileSize, kBigFileSize, true, false, {}};
    row.filesPerRun = 1;
    const std::string area = areaFolder(server().root), local = localFolder(server().root), out = outFolder(server().root);
    auto session = memberSession(server().httpPort);
    auto dav = session ? session->_sessionData() : nullptr;
    const std::string servicePrefix = std::string("/") + kArea + "/" + kOwner + "/";

    if (up) {
        const std::string source = local + "/file1g.bin";
        auto target = [area, key](const std::string& who) { return area + "/bench-" + key + "-" + who; };
        const std::string ours = target("ours");
        row.clients.push_back(makeClient(
            "ours (copyPath, storage session, Basic)", Kind::Ours,
            [session, source, key] {
                return session && session->copyPath(source, "/bench-" + key + "-ours", nullptr) ? int64_t(0) : int64_t(-1);
            },
            [ours] { return sizeOfFile(ours); }, [ours] { removeAll(ours); }));
        for (const char* transfers : {"1", ""}) {
            const std::string who = std::string("rclone") + (*transfers ? transfers : "4");
            const std::string dest = target(who);
            std::vector<std::string> args{"copyto", source, remoteOf("bench-" + key + "-" + who)};
            if (*transfers) args.insert(args.end(), {"--transfers", transfers});
            row.clients.push_back(rcloneClient(*transfers ? "rclone copyto --transfers 1" : "rclone copyto (default: 4 transfers)",
                                               args, [dest] { return sizeOfFile(dest); }, [dest] { removeAll(dest); }));
        }
        // The same upload as the put256 row's, into the same area: what the view adds to it.
        const std::string standard = target("standard");
        const std::string standardPath = servicePrefix + "bench-" + key + "-standard";
        row.clients.push_back(makeClient(
            "ours, standard PUT (file data body, as put256)", Kind::Reference,
            [dav, source, standardPath]() -> int64_t {
                auto body = ZV_QDFileData::dataWithLocalFile(source);
                if (!dav || !body) return -1;
                auto put = ZV_DAVRequest::requestWithSessionEscapedURI(dav, "PUT", standardPath);
                put->setRequestBodyWithData(body);
                auto transaction = ZV_ZVTransaction::_transactionWithRequest(put, true, {});
                transaction->_dispatch();
                return transaction->isSuccessful() ? 0 : -1;
            },
            [standard] { return sizeOfFile(standard); }, [standard] { removeAll(standard); }));
    } else {
        auto target = [out, key](const std::string& who) { return out + "/" + key + "-" + who; };
        const std::string ours = target("ours");
        row.clients.push_back(makeClient(
            "ours (copyPath, storage session, Basic)", Kind::Ours,
            [session, ours] {
                return session && session->copyPath(std::string("/") + kRemoteBigFile, ours, nullptr) ? int64_t(0)
                                                                                                     : int64_t(-1);
            },
            [ours] { return sizeOfFile(ours); }, [ours] { removeAll(ours); }));
        for (const char* transfers : {"1", ""}) {
            const std::string dest = target(std::string("rclone") + (*transfers ? transfers : "4"));
            std::vector<std::string> args{"copyto", remoteOf(kRemoteBigFile), dest};
            if (*transfers) args.insert(args.end(), {"--transfers", transfers});
            row.clients.push_back(rcloneClient(*transfers ? "rclone copyto --transfers 1" : "rclone copyto (default: 4 transfers)",
                                               args, [dest] { return sizeOfFile(dest); }, [dest] { removeAll(dest); }));
        }
        const std::string standard = target("standard");
        const std::string standardPath = servicePrefix + kRemoteBigFile;
        row.clients.push_back(makeClient(
            "ours, standard GET (file reader, as get1g-http)", Kind::Reference,
            [dav, standardPath, standard]() -> int64_t {
                return dav && ourGetToFile(dav, standardPath, standard) == kBigFileSize ? 0 : -1;
            },
            [standard] { return sizeOfFile(standard); }, [standard] { removeAll(standard); }));
    }
    row.clients[kOurs].memory = [up] { return ourPeak(up ? "file1g-up" : "file1g-down"); };
    if (auto clash = remoteNamesClash()) row.clients[kOurs].unavailable = *clash;
    row.goals = {rateAgainstRow(up ? "put256" : "get1g-http")};
    return row;
}

}  // namespace

// Puts the download sources straight onto the server's disk and the upload sources into the local
// folder. The chain stops at the first step that fails and leaves what was made so far, so
// removeFileManagerFiles is needed after a false result too.
bool prepareFileManagerFiles() {
    const std::string area = areaFolder(server().root), local = localFolder(server().root);
    std::error_code error;
    if (!fs::is_directory(area, error)) return false;  // a server without the Basic area
    fs::create_directories(outFolder(server().root), error);
    if (error) return false;
    auto small = patternBytes(static_cast<size_t>(kTreeFileSize));
    return writeTree(local + "/tree10k", kTreeFolders, kTreeFilesPerFolder) &&
           writeTree(local + "/tree-warm", kWarmFolders, kWarmFilesPerFolder) && makeSparse(local + "/file1g.bin", kBigFileSize) &&
           writeWhole(local + "/small.bin", small) && writeTree(area + "/" + kRemoteTree, kTreeFolders, kTreeFilesPerFolder) &&
           writeTree(area + "/" + kRemoteWarmTree, kWarmFolders, kWarmFilesPerFolder) &&
           makeSparse(area + "/" + kRemoteBigFile, kBigFileSize) && writeWhole(area + "/" + kRemoteSmallFile, small);
}

void removeFileManagerFiles() {
    // An empty root, as when the server never started, would turn the paths below into /fm and
    // /members-basic/bob at the top of the disk, which must not be deleted.
    if (server().root.empty()) return;
    removeAll(localFolder(server().root));
    const std::string area = areaFolder(server().root);
    std::error_code error;
    // Collected first and removed afterwards, since deleting entries while the iterator walks the
    // folder leaves it open what it still visits. The area itself and entries without the prefix
    // stay.
    std::vector<fs::path> made;
    for (fs::directory_iterator it(area, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().rfind("bench-", 0) == 0) made.push_back(it->path());
    for (const auto& path : made) removeAll(path.string());
}

std::vector<Row> fileManagerRows() {
    std::vector<Row> rows;
    rows.push_back(treeRow(true));
    rows.push_back(treeRow(false));
    rows.push_back(bigFileRow(true));
    rows.push_back(bigFileRow(false));
    return rows;
}

// Runs in the process ourPeak starts, where main branches off before it starts a server, so
// server() is empty and the address and root come as arguments. A failed step ends with exit
// status 1, which ourPeak turns into an empty result.
int runFileManagerMemoryChild(const std::string& mode, const std::string& base, const std::string& root) {
    const auto port = static_cast<uint16_t>(std::atoi(base.c_str() + base.rfind(':') + 1));
    auto session = memberSession(port);
    if (!session) return 1;
    const std::string area = areaFolder(root), local = localFolder(root), out = outFolder(root);
    // The small job first, on the same session, so that connections and buffers are in place;
    // then the high-water mark is reset and the row's job runs.
    struct Job {
        const char* mode;
        bool up;
        std::string warmSource, source;
    };
    const Job jobs[] = {
        {"tree-up", true, local + "/tree-warm", local + "/tree10k"},
        {"tree-down", false, std::string("/") + kRemoteWarmTree, std::string("/") + kRemoteTree},
        {"file1g-up", true, local + "/small.bin", local + "/file1g.bin"},
        {"file1g-down", false, std::string("/") + kRemoteSmallFile, std::string("/") + kRemoteBigFile},
    };
    const Job* job = nullptr;
    for (const auto& j : jobs)
        if (mode == j.mode) job = &j;
    if (!job) return 1;

    // What this child makes, removed on the way out whatever happened.
    struct Made {
        // Filled before each copy starts, so the destructor also removes what a failed copy left
        // behind, on the early returns as well.
        std::vector<std::string> paths;
        ~Made() {
            for (const auto& path : paths) removeAll(path);
        }
    } made;
    // For an upload two spellings are needed: mode tree-up with warm-up records
    // AREA/bench-memory-tree-up-warm-up for the clean-up on the server's disk and returns
    // /bench-memory-tree-up-warm-up for copyPath. For a download both are the same local path.
    auto destination = [&](const std::string& what) {
        const std::string name = "bench-memory-" + mode + "-" + what;
        made.paths.push_back(job->up ? area + "/" + name : out + "/" + name);
        return job->up ? "/" + name : out + "/" + name;
    };
    if (!session->copyPath(job->warmSource, destination("warm-up"), nullptr)) return 1;
    std::ofstream reset("/proc/self/clear_refs");
    // On Linux this sets VmHWM back to the present resident size; without it the peak read below
    // could be left over from the warm-up.
    reset << "5";
    reset.flush();
    if (!reset) return 1;
    // The start is taken after the warm-up and before the job, so the difference holds only what
    // the job adds: 30,000 KiB at the start and a peak of 42,000 report PEAK_KIB=12000.
    const long before = statusKiB("VmRSS:");
    if (!session->copyPath(job->source, destination("job"), nullptr)) return 1;
    const long peak = statusKiB("VmHWM:");
    dprintf(3, "PEAK_KIB=%ld TOTAL_KIB=%ld\n", peak - before, peak);
    return 0;
}

// Sits between the benchmark and rclone so that the memory reading belongs to one command, started
// from a small fresh process. argv must end in a null pointer, which holds for the tail of main's
// own argv. Statuses 125 to 127 report trouble in launching or ending the command; otherwise the
// command's own status is passed on, and rcloneClient treats a non-zero one as a failed run.
int runRusageExec(int argc, char** argv) {
    if (argc < 1) return 126;
    // The report descriptor stays with the launcher.
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    // A forked child's ru_maxrss can start from the memory of the process it was forked from, also
    // across exec, so this value marks the level below which the reading says nothing about the
    // command.
    const long floor = statusKiB("VmHWM:");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv);
        ::_exit(127);
    }
    if (pid < 0) return 126;
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) return 126;
    dprintf(3, "MAXRSS_KIB=%ld FLOOR_KIB=%ld\n", usage.ru_maxrss, floor);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}

}  // namespace qk::bench
