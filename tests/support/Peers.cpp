/*
 * Runs a peer script as a child process, learns its ports and paths from its standard output, and
 * stops it when its object is destroyed. The start functions for the single servers build a
 * command line and pass it to PeerProcess::start(), which makes the temporary folder, spawns the
 * script in its own process group and collects values until READY. A caller gets the object only
 * after that, so value() and port() are plain lookups. The destructor ends the group before it
 * removes the folder the servers work in.
 */
#include "support/Peers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qk::test {

namespace {

std::string peersDir() { return std::string(QK_TESTS_DIR) + "/peers"; }

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls every 20 ms, since waitpid has no time limit of its own. True means there is nothing left
// to wait for: the child was reaped, or waitpid failed and *status is unchanged. After false the
// child is still unreaped, so callers go on to SIGKILL and a blocking waitpid.
bool waitForExit(int pid, std::chrono::milliseconds limit, int* status) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int r = waitpid(pid, status, WNOHANG);
        if (r == pid || r < 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

// Only the exact value "1" counts; "true" or an empty value is the same as unset.
bool peersRequired() {
    const char* value = std::getenv("QK_REQUIRE_PEERS");
    return value && std::string(value) == "1";
}

std::unique_ptr<PeerProcess> PeerProcess::start(const std::string& name, std::vector<std::string> argv,
                                                Outcome* outcome, std::string* why) {
    *outcome = Outcome::Failed;
    std::string base = std::filesystem::temp_directory_path().string() + "/qk-peer-XXXXXX";
    std::vector<char> templ(base.begin(), base.end());
    templ.push_back('\0');
    if (!mkdtemp(templ.data())) {
        *why = name + ": cannot make a temporary folder";
        return nullptr;
    }
    auto peer = std::make_unique<PeerProcess>();
    peer->name_ = name;
    peer->folder_ = templ.data();
    // Needs at least two entries in argv: bash, x.sh, user becomes bash, x.sh, folder, user.
    argv.insert(argv.begin() + 2, peer->folder_);

    int fds[2];
    // Close-on-exec keeps the original pipe ends out of the script; it gets just the copy that
    // adddup2 puts on descriptor 1.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *why = name + ": pipe failed";
        return nullptr;
    }
    std::string errPath = peer->folder_ + "/peer-stderr.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // With stderr in a file, a talkative server cannot block on a pipe that nobody reads, and the
    // text is at hand for *why.
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Process group 0 means a new group with the child's pid as its id, so kill(-pid) also reaches
    // servers the script started in that group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // While the parent held this write end, read() below would see no end of file if the script
    // died before READY.
    close(fds[1]);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        close(fds[0]);
        *outcome = Outcome::NotInstalled;
        *why = name + ": cannot run " + argv[0] + ": " + std::strerror(rc);
        return nullptr;
    }
    peer->pid_ = pid;

    std::string pending;
    bool ready = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // A 200 ms timeout or an interrupted poll leads back to the deadline check, so a silent
        // script is given up after about 60 seconds.
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t nl;
        // One read may bring several lines or part of one: after "PORT=80", a line break and
        // "REA", PORT is stored and "REA" waits for the next read.
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line == "READY") {
                ready = true;
                break;
            }
            // Splits at the first "=", so "A=b=c" gives A the value "b=c"; a line without "=" is
            // ignored.
            if (size_t eq = line.find('='); eq != std::string::npos)
                peer->values_[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    close(fds[0]);
    if (ready) {
        *outcome = Outcome::Started;
        return peer;
    }
    int status = 0;
    kill(-pid, SIGTERM);
    if (!waitForExit(pid, std::chrono::seconds(5), &status)) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // The child is reaped, so the destructor must not signal this pid. It still removes the
    // folder, which is why the log is read before the return destroys the peer.
    peer->pid_ = -1;
    *outcome = WIFEXITED(status) && WEXITSTATUS(status) == 3 ? Outcome::NotInstalled : Outcome::Failed;
    *why = name + ": " + readFile(errPath);
    return nullptr;
}

PeerProcess::~PeerProcess() {
    if (pid_ > 0) {
        int status = 0;
        kill(-pid_, SIGTERM);
        if (!waitForExit(pid_, std::chrono::seconds(10), &status)) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        // Children of the group (server workers) may take a moment after the script ends.
        for (int i = 0; i < 100 && kill(-pid_, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Ends what is left of the group after the wait above, at most about 2 seconds (100 times
        // 20 ms).
        kill(-pid_, SIGKILL);
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::string PeerProcess::value(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
}

// A missing key reads as "", which atoi turns into port 0.
int PeerProcess::port(const std::string& key) const { return std::atoi(value(key).c_str()); }

std::unique_ptr<PeerProcess> startApache(PeerProcess::Outcome* outcome, std::string* why) {
    return PeerProcess::start("apache", {"bash", peersDir() + "/apache.sh"}, outcome, why);
}

std::unique_ptr<PeerProcess> startNginx(PeerProcess::Outcome* outcome, std::string* why) {
    return PeerProcess::start("nginx", {"bash", peersDir() + "/nginx.sh"}, outcome, why);
}

std::unique_ptr<PeerProcess> startRclone(PeerProcess::Outcome* outcome, std::string* why) {
    return PeerProcess::start("rclone", {"bash", peersDir() + "/rclone.sh"}, outcome, why);
}

std::unique_ptr<PeerProcess> startTinyproxy(const std::optional<std::pair<std::string, std::string>>& credentials,
                                            PeerProcess::Outcome* outcome, std::string* why) {
    std::vector<std::string> argv{"bash", peersDir() + "/tinyproxy.sh"};
    if (credentials) {
        argv.push_back(credentials->first);
        argv.push_back(credentials->second);
    }
    return PeerProcess::start("tinyproxy", argv, outcome, why);
}

std::unique_ptr<PeerProcess> startScriptedPeer(PeerProcess::Outcome* outcome, std::string* why) {
    return PeerProcess::start("scripted peer", {"python3", peersDir() + "/scripted_peer.py"}, outcome, why);
}

std::unique_ptr<PeerProcess> startPythonPeer(const std::string& script, const std::vector<std::string>& arguments,
                                             PeerProcess::Outcome* outcome, std::string* why) {
    std::vector<std::string> argv{"python3", peersDir() + "/" + script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return PeerProcess::start(script, argv, outcome, why);
}

}  // namespace qk::test
