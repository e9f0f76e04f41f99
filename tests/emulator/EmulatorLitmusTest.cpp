// The emulator's standard WebDAV part against litmus (basic, copymove, props, locks), with
// Digest credentials into a member area, over http and over https. litmus has no option for a
// certificate authority and does not verify the server's certificate, so the https run proves
// that the suites pass over TLS; EmulatorWireTest checks the certificate against the run's CA.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/ServiceEmulator.h"

namespace {

using qk::test::ServiceEmulator;
using qk::test::ServiceEmulatorOptions;

std::string litmusPath() {
    for (const char* candidate : {"/usr/bin/litmus", "/usr/local/bin/litmus"})
        if (access(candidate, X_OK) == 0) return candidate;
    return {};
}

// Runs the four suites in a folder of the run (litmus leaves debug.log where it runs).
std::string runLitmus(const std::string& litmus, const std::string& folder, const std::string& url,
                      const std::string& user, const std::string& password) {
    std::filesystem::create_directories(folder);
    std::string command = "cd '" + folder + "' && TESTS='basic copymove props locks' '" + litmus + "' '" + url +
                          "' '" + user + "' '" + password + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "cannot run litmus";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

struct LitmusOutcome {
    int summaries = 0;
    std::string failures;  // the FAIL lines
    std::string warnings;  // the WARNING lines
};

LitmusOutcome readOutcome(const std::string& output) {
    LitmusOutcome outcome;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("<- summary for", 0) == 0) ++outcome.summaries;
        if (line.find("FAIL") != std::string::npos) outcome.failures += line + "\n";
        if (line.find("WARNING") != std::string::npos) outcome.warnings += line + "\n";
    }
    return outcome;
}

void checkLitmus(bool tls) {
    std::string litmus = litmusPath();
    if (litmus.empty()) {
        if (qk::test::peersRequired()) FAIL() << "litmus is not installed";
        GTEST_SKIP() << "litmus is not installed";
    }
    ServiceEmulatorOptions options;
    options.tls = tls;
    options.users = {{"alice", "wonderland"}};
    std::unique_ptr<ServiceEmulator> emulator;
    QK_START_PEER(emulator, qk::test::serviceEmulatorStarter(options));
    std::string output = runLitmus(litmus, emulator->process->folder() + "/litmus", emulator->memberURL("alice"),
                                   "alice", "wonderland");
    LitmusOutcome outcome = readOutcome(output);
    EXPECT_EQ(outcome.summaries, 4) << output;
    EXPECT_EQ(outcome.failures, "") << output;
    EXPECT_EQ(outcome.warnings, "") << output;
}

TEST(EmulatorLitmusTest, PassesOverHTTPWithDigest) { checkLitmus(false); }

TEST(EmulatorLitmusTest, PassesOverHTTPSWithDigest) { checkLitmus(true); }

}  // namespace
