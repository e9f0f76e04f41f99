/*
 * Turns the emulator options into a command line, runs it as a PeerProcess, and describes the
 * running service in a ServiceEmulator. Addresses are built from the port the process reports, and
 * disk paths from its ROOT value. The ServiceEmulator owns the process, so the folder and the
 * request log last as long as it does.
 */
#include "support/ServiceEmulator.h"

#include <fstream>
#include <utility>

namespace qk::test {

std::string ServiceEmulator::memberPath(const std::string& owner) const {
    return appPrefix.empty() ? "/" + owner + "/" : "/" + appPrefix + "/" + owner + "/";
}

std::string ServiceEmulator::memberURL(const std::string& owner) const {
    return baseURL + memberPath(owner).substr(1);
}

// The app prefix is part of the URL only, not of the folder on disk.
std::string ServiceEmulator::memberRoot(const std::string& owner) const { return localRoot + "/" + owner; }

// Reads the file that PeerProcess::start() made the process's stderr, and keeps just the lines
// with " -> ", since other output lands there too.
std::vector<std::string> ServiceEmulator::requestLog() const {
    std::vector<std::string> lines;
    if (!process) return lines;
    std::ifstream in(process->folder() + "/peer-stderr.log");
    for (std::string line; std::getline(in, line);)
        if (line.find(" -> ") != std::string::npos) lines.push_back(line);
    return lines;
}

std::unique_ptr<ServiceEmulator> startServiceEmulator(const ServiceEmulatorOptions& options,
                                                      PeerProcess::Outcome* outcome, std::string* why) {
    std::vector<std::string> argv{"python3", std::string(QK_TESTS_DIR) + "/emulator/emulator_peer.py"};
    if (options.tls) argv.push_back("--tls");
    for (const auto& user : options.users) {
        argv.push_back("--user");
        argv.push_back(user.name + ":" + user.password);
    }
    // Tests presence, not value: a quota of 0 blocks is still passed on.
    if (options.quotaBlocks) {
        argv.push_back("--quota-blocks");
        argv.push_back(std::to_string(*options.quotaBlocks));
    }
    // "/P/" becomes "P", and a prefix of slashes alone becomes empty and adds no option. The
    // trimmed form is also what memberPath() needs, as it adds its own slashes.
    std::string prefix = options.appPrefix;
    while (!prefix.empty() && prefix.front() == '/') prefix.erase(0, 1);
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    if (!prefix.empty()) {
        argv.push_back("--app-prefix");
        argv.push_back(prefix);
    }
    if (options.nonceLifetimeSeconds) {
        argv.push_back("--nonce-lifetime");
        argv.push_back(std::to_string(*options.nonceLifetimeSeconds));
    }
    if (!options.hostileNames.empty()) {
        argv.push_back("--hostile-names");
        argv.push_back(options.hostileNames);
    }
    auto process = PeerProcess::start("service emulator", std::move(argv), outcome, why);
    // outcome and why were already filled in by PeerProcess::start().
    if (!process) return nullptr;
    auto emulator = std::make_unique<ServiceEmulator>();
    emulator->host = "127.0.0.1";
    emulator->port = process->port();
    emulator->scheme = options.tls ? "https" : "http";
    emulator->baseURL = emulator->scheme + "://" + emulator->host + ":" + std::to_string(emulator->port) + "/";
    emulator->appPrefix = prefix;
    emulator->localRoot = process->value("ROOT");
    emulator->users = options.users;
    emulator->caFile = process->value("CA_FILE");
    // Moved last, because the port and values above are read through this pointer.
    emulator->process = std::move(process);
    return emulator;
}

}  // namespace qk::test
