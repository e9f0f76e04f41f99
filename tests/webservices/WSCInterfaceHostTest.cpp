// The C11 host of tests/cinterface: built here with the C compiler against the public C headers
// and the shared library only, then run against the Python XML-RPC server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/XMLRPCServers.h"

namespace {

// The flags of the library's own sanitizer, which a host linking it must share.
std::string sanitizerFlags() {
#if defined(__SANITIZE_ADDRESS__)
    return " -fsanitize=address";
#elif defined(__SANITIZE_THREAD__)
    return " -fsanitize=thread";
#else
    return "";
#endif
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WSCInterfaceHost, C11HostCallsThePythonServer) {
    std::unique_ptr<qk::test::XMLRPCServer> server;
    QK_START_PEER(server, qk::test::xmlrpcServerStarter());

    // tests/qk_tests_webservices sits one folder below the library in the build tree.
    const std::filesystem::path buildDir = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    const std::filesystem::path library = buildDir / "libQuindleKit.so";
    ASSERT_TRUE(std::filesystem::exists(library)) << library;
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("qk-chost-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    const std::filesystem::path host = work / "host";
    const std::filesystem::path log = work / "log.txt";

    const std::string build = "cc -std=c11 -Wall -Wextra -Wpedantic -Werror" + sanitizerFlags() + " -I" +
                              quoted(std::string(QK_SOURCE_DIR) + "/include") + " " +
                              quoted(std::string(QK_TESTS_DIR) + "/cinterface/host.c") + " -o " + quoted(host) +
                              " -L" + quoted(buildDir) + " -lQuindleKit -Wl,-rpath," + quoted(buildDir) + " >" +
                              quoted(log) + " 2>&1";
    ASSERT_EQ(std::system(build.c_str()), 0) << build << "\n" << readFile(log);

    const std::string run = quoted(host) + " " + quoted(server->url()) + " >" + quoted(log) + " 2>&1";
    const int status = std::system(run.c_str());
    const std::string output = readFile(log);
    std::filesystem::remove_all(work);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("/Result = synchronous;"), std::string::npos) << output;
    EXPECT_NE(output.find("/Result = \"on the run loop\";"), std::string::npos) << output;
    EXPECT_NE(output.find("host: ok"), std::string::npos) << output;
}

}  // namespace
