// Files for the tests: whole-file reads and writes, permission bits, folder listings and
// temporary folders that go away with the test.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace qk::test {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// The permission bits of the file path names (a link is followed).
inline mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The permission bits of path itself, a link not followed.
inline mode_t linkModeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The names in a folder, in the order the system lists them.
inline std::vector<std::string> folderEntries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    return out;
}

// A new private folder /tmp/<prefix>-XXXXXX; empty when none could be made.
inline std::string makeTempFolder(const std::string& prefix) {
    std::string templ = "/tmp/" + prefix + "-XXXXXX";
    return mkdtemp(templ.data()) ? templ : std::string();
}

// Removes a folder and all it holds; what cannot be removed is left.
inline void removeFolder(const std::string& dir) {
    if (dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// A temporary folder removed with the object.
struct TempFolder {
    explicit TempFolder(const std::string& prefix) : path(makeTempFolder(prefix)) {}
    ~TempFolder() { removeFolder(path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string path;
};

}  // namespace qk::test
