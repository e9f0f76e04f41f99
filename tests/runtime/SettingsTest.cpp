#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/SystemInfo.h"
#include "platform/UserDefaults.h"
#include "runtime/SourceIdentifier.h"
#include "runtime/ZVUtilities.h"
#include "support/Watchdog.h"

namespace {

class Settings : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override { fresh(); }
    static void fresh() {
        qk::UserDefaults::standard().removeAll();
        ZV_ZVUtilities::_resetSettingsForTesting();
    }
};

int32_t readThreadMax(const qk::Value& v) {
    qk::UserDefaults::standard().set(ZV_kZVThreadMax, v);
    ZV_ZVUtilities::_resetSettingsForTesting();
    return ZV_ZVUtilities::_threadMax();
}

int32_t readTimeout(const qk::Value& v) {
    qk::UserDefaults::standard().set(ZV_kZVTimeout, v);
    ZV_ZVUtilities::_resetSettingsForTesting();
    return ZV_ZVUtilities::_timeout();
}

}  // namespace

TEST_F(Settings, DefaultsWithoutStoredValues) {
    EXPECT_EQ(ZV_ZVUtilities::_threadMax(), 4);
    EXPECT_EQ(ZV_ZVUtilities::_timeout(), 300);
    EXPECT_FALSE(ZV_ZVUtilities::_doErrorLogging());
    EXPECT_FALSE(ZV_ZVUtilities::_doDebugLogging());
    EXPECT_TRUE(ZV_ZVUtilities::_useSecurePrincipalManagement());
}

TEST_F(Settings, KeysAndConstants) {
    EXPECT_STREQ(ZV_kZVLoggingLevel, "com.varnell.QuindleKit.LoggingLevel");
    EXPECT_STREQ(ZV_kZVThreadMax, "com.varnell.QuindleKit.ThreadMax");
    EXPECT_STREQ(ZV_kZVTimeout, "com.varnell.QuindleKit.Timeout");
    EXPECT_STREQ(ZV_kZVSecurePrincipalManagement, "com.varnell.QuindleKit.SecurePrincipalManagement");
    EXPECT_STREQ(ZV_kZVErrorLogging, "QDErrorLogging");
    EXPECT_STREQ(ZV_kZVDebugLogging, "QDDebugLogging");
    EXPECT_STREQ(ZV_kZVRemoveProp, "<R>");
}

TEST_F(Settings, ThreadMaxRange) {
    const std::pair<qk::Value, int32_t> cases[] = {
        {"1", 4},    {1, 4},       {"2", 2},     {2, 2},       {"15", 15}, {15, 15},  {16, 4},
        {"16", 4},   {"0", 4},     {"-3", 4},    {"abc", 4},   {"", 4},    {"12abc", 12},
        {" 7", 7},   {"+9", 9},    {8.9, 8},     {int64_t{1} << 40, 4},   {"99999999999", 4},
        {true, 4},   {qk::Value(), 4},           {qk::Array{5}, 4},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(readThreadMax(value), want) << value.description();
}

TEST_F(Settings, TimeoutRange) {
    const std::pair<qk::Value, int32_t> cases[] = {
        {5, 300}, {"5", 300}, {6, 6}, {"6", 6}, {7199, 7199}, {"7199", 7199}, {7200, 300}, {"7200", 300},
        {"60s", 60}, {"abc", 300}, {-60, 300}, {6.5, 6},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(readTimeout(value), want) << value.description();
}

TEST_F(Settings, LoggingLevel) {
    struct Case {
        qk::Value value;
        bool error, debug;
    };
    const Case cases[] = {
        {"QDErrorLogging", true, false}, {"QDDebugLogging", true, true}, {"qddebuglogging", false, false},
        {"QDDebugLogging ", false, false}, {1, false, false}, {2, false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.description());
        qk::UserDefaults::standard().set(ZV_kZVLoggingLevel, c.value);
        ZV_ZVUtilities::_resetSettingsForTesting();
        EXPECT_EQ(ZV_ZVUtilities::_doErrorLogging(), c.error);
        EXPECT_EQ(ZV_ZVUtilities::_doDebugLogging(), c.debug);
    }
}

TEST_F(Settings, SecurePrincipalManagement) {
    const std::pair<qk::Value, bool> cases[] = {
        {"n", false}, {"N", false}, {"no", true}, {"false", true}, {"0", true}, {"", true}, {" n", true},
        {false, true}, {0, true},
    };
    for (const auto& [value, want] : cases) {
        qk::UserDefaults::standard().set(ZV_kZVSecurePrincipalManagement, value);
        ZV_ZVUtilities::_resetSettingsForTesting();
        EXPECT_EQ(ZV_ZVUtilities::_useSecurePrincipalManagement(), want) << value.description();
    }
}

TEST_F(Settings, ReadOncePerProcess) {
    qk::UserDefaults::standard().set(ZV_kZVThreadMax, 9);
    EXPECT_EQ(ZV_ZVUtilities::_threadMax(), 9);
    qk::UserDefaults::standard().set(ZV_kZVThreadMax, 12);
    qk::UserDefaults::standard().set(ZV_kZVLoggingLevel, "QDDebugLogging");
    EXPECT_EQ(ZV_ZVUtilities::_threadMax(), 9);
    EXPECT_FALSE(ZV_ZVUtilities::_doDebugLogging());
}

TEST_F(Settings, FirstUseFromManyThreadsReadsOnce) {
    qk::UserDefaults::standard().set(ZV_kZVTimeout, "42");
    qk::UserDefaults::standard().set(ZV_kZVThreadMax, "3");
    qk::test::Watchdog watchdog(60, "FirstUseFromManyThreadsReadsOnce");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (ZV_ZVUtilities::_timeout() != 42 || ZV_ZVUtilities::_threadMax() != 3) ++wrong;
                (void)ZV_ZVUtilities::_sourceId();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Settings, SourceIdComesFromTheIdentifier) {
    EXPECT_EQ(ZV_ZVUtilities::_sourceId(), ZV__encodedSourceId());
}

TEST_F(Settings, VersionNumberSpellsTheVersion) {
    const std::pair<const char*, int32_t> cases[] = {
        {"24.1.9", 0x2419}, {"24", 0x2400},  {"24.2", 0x2420}, {"6.1.0-18-amd64", 0x0610},
        {"5.15.120", 0x05FF}, {"abc", 0},    {"", 0},          {"123.4.5", 0x9945},
    };
    for (const auto& [release, want] : cases) EXPECT_EQ(qk::versionNumberFromRelease(release), want) << release;
    int32_t version = ZV_ZVUtilities::_osVersionNum();
    EXPECT_EQ(version, qk::osVersionNumber());
    EXPECT_NE(version, 0);
    EXPECT_EQ(ZV_ZVUtilities::_osIsOstrelOrGreater(), version > 0x240F);
    EXPECT_EQ(ZV_ZVUtilities::_osIsVimbreOrGreater(), version > 0x241F);
    EXPECT_TRUE(qk::loginName().has_value());
}
