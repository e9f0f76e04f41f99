// The path helpers of the file-manager view, and the lock-token cache's parent rule, which is
// the same "cut at the last /".
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "QuindleKit/ZVKovraSession.h"
#include "storage/ZVLockTokenCache.h"

namespace {

TEST(KovraFileManagerPaths, HelpersTable) {
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> withoutTrailingSlash;
        std::optional<std::string> lastComponent;
    };
    const std::optional<std::string> none;
    for (const Case& c : {
             Case{std::string("a/b/"), std::string("a/b"), std::string("b")},
             Case{std::string("a/"), std::string("a"), std::string("a/")},
             Case{std::string("/"), std::string(""), std::string("/")},
             Case{std::string("/a/b"), std::string("/a/b"), std::string("b")},
             Case{std::string("/a"), std::string("/a"), std::string("a")},
             Case{std::string("a"), std::string("a"), std::string("a")},
             Case{std::string("a//"), std::string("a/"), std::string("")},
             Case{std::string(""), std::string(""), std::string("")},
             Case{none, none, none},
         }) {
        const std::string shown = c.path.value_or("(none)");
        EXPECT_EQ(_removeTrailingSlash(c.path), c.withoutTrailingSlash) << shown;
        EXPECT_EQ(ZV__lastPathComponent(c.path), c.lastComponent) << shown;
    }
}

TEST(KovraFileManagerPaths, PrefixAndTheLockCacheParentAreOneRule) {
    struct Case {
        std::string path;
        std::string prefix;
    };
    for (const Case& c : {Case{"/a/b", "/a"}, Case{"/a", ""}, Case{"a", ""}, Case{"", ""}, Case{"a/b/", "a/b"},
                          Case{"u:o:/p/q", "u:o:/p"}}) {
        std::string path = c.path;
        std::string& same = _getPathPrefix(path);
        EXPECT_EQ(&same, &path) << "changed in place";
        EXPECT_EQ(path, c.prefix) << c.path;
        EXPECT_EQ(ZV_LockTokenCache::parentKey(c.path), c.prefix) << c.path;
    }
}

}  // namespace
