#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "QuindleKit/AYError.h"

namespace {

std::string systemText(int code) {
    char buffer[256] = {0};
    // GNU strerror_r returns the text (maybe not in the buffer).
    return strerror_r(code, buffer, sizeof buffer);
}

}  // namespace

TEST(AYError, ExportedConstants) {
    EXPECT_STREQ(ZV_AYLocalizedDescriptionKey, "KTLocalizedDescription");
    EXPECT_STREQ(ZV_AYUnderlyingErrorKey, "KTUnderlyingError");
    EXPECT_STREQ(ZV_AYPOSIXErrorDomain, "KTPOSIXErrorDomain");
    EXPECT_STREQ(ZV_AYOSStatusErrorDomain, "KTOSStatusErrorDomain");
    EXPECT_STREQ(ZV_AYKernelErrorDomain, "KTKernelErrorDomain");
    EXPECT_STREQ(ZV_AYErrorDomain, "AYErrorDomain");
    EXPECT_STREQ(ZV_AYNetDBErrorDomain, "AYNetDBErrorDomain");
    EXPECT_STREQ(ZV_AYFerroxErrorDomain, "AYFerroxErrorDomain");
    EXPECT_EQ(ZV_kAYStreamErrorDomainFerrox, 1973);
}

TEST(AYError, LocalizedDescriptionsAndDescriptions) {
    const qk::Dictionary aborted{{ZV_AYLocalizedDescriptionKey, "Async Operation was aborted"}};
    struct Case {
        const char* domain;
        int32_t code;
        std::optional<qk::Dictionary> info;
        std::string localized, description;
    };
    const std::string enoent = systemText(2);
    const Case cases[] = {
        {ZV_AYPOSIXErrorDomain, 2, std::nullopt, "POSIX error: " + enoent,
         "KTError \"POSIX error: " + enoent + "\" Domain=KTPOSIXErrorDomain Code=2"},
        {ZV_AYOSStatusErrorDomain, -43, std::nullopt, "Tarvos error -43",
         "KTError \"Tarvos error -43\" Domain=KTOSStatusErrorDomain Code=-43"},
        {ZV_AYKernelErrorDomain, 5, std::nullopt, "Kernel error 5",
         "KTError \"Kernel error 5\" Domain=KTKernelErrorDomain Code=5"},
        {ZV_AYErrorDomain, 1, aborted, "Async Operation was aborted",
         "KTError \"Async Operation was aborted\" Domain=AYErrorDomain Code=1 UserInfo=" + aborted.description()},
        {"DAVErrorDomain", 10, std::nullopt, "Error DAVErrorDomain 10",
         "KTError \"Error DAVErrorDomain 10\" Domain=DAVErrorDomain Code=10"},
        {"D", 3, qk::Dictionary{{"other", 1}}, "Error D 3", "KTError \"Error D 3\" Domain=D Code=3 UserInfo={other = 1; }"},
        {"D", 4, qk::Dictionary{{ZV_AYLocalizedDescriptionKey, ""}}, "",
         "KTError Domain=D Code=4 UserInfo={KTLocalizedDescription = \"\"; }"},
        {ZV_AYPOSIXErrorDomain, 7, qk::Dictionary{{ZV_AYLocalizedDescriptionKey, "own"}}, "own",
         "KTError \"own\" Domain=KTPOSIXErrorDomain Code=7 UserInfo={KTLocalizedDescription = own; }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        auto e = ZV_AYError::errorWithDomain(c.domain, c.code, c.info);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->domain(), c.domain);
        EXPECT_EQ(e->code(), c.code);
        EXPECT_EQ(e->userInfo(), c.info);
        EXPECT_EQ(e->localizedDescription(), c.localized);
        EXPECT_EQ(e->description(), c.description);
    }
}

TEST(AYError, NilDomainIsRefusedAndLogged) {
    std::vector<std::string> lines;
    auto previous = qk::setLogSink([&](qk::LogPriority, const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(ZV_AYError::errorWithDomain(static_cast<const char*>(nullptr), 1), nullptr);
    EXPECT_EQ(ZV_AYError::errorWithDomain(std::optional<std::string>(), 1), nullptr);
    qk::setLogSink(previous);
    EXPECT_EQ(lines, std::vector<std::string>(2, "Invalid domain=nil in -[KTError initWithDomain:code:userInfo:]"));
}

TEST(AYError, CopyAndArchivesRoundTrip) {
    auto underlying = ZV_AYError::errorWithDomain(ZV_AYPOSIXErrorDomain, 13);
    const std::optional<qk::Dictionary> infos[] = {
        std::nullopt,
        qk::Dictionary{},
        qk::Dictionary{{ZV_AYLocalizedDescriptionKey, "text"}, {"n", int64_t{5}}, {"list", qk::Array{1, "x"}},
                       {ZV_AYUnderlyingErrorKey, underlying}},
    };
    for (const auto& info : infos) {
        auto e = ZV_AYError::errorWithDomain("Dom", -7, info);
        ASSERT_TRUE(e);
        auto copy = e->clone();
        EXPECT_NE(copy, e);
        EXPECT_TRUE(copy->isEqual(*e));

        auto keyed = e->encodeKeyed();
        EXPECT_EQ(keyed.get("KTCode"), qk::Value::int32(-7));
        EXPECT_EQ(keyed.get("KTDomain"), qk::Value("Dom"));
        auto fromKeyed = ZV_AYError::initWithKeyedArchive(keyed);
        ASSERT_TRUE(fromKeyed);
        EXPECT_TRUE(fromKeyed->isEqual(*e));

        auto unkeyed = e->encodeUnkeyed();
        ASSERT_EQ(unkeyed.size(), 3u);
        EXPECT_EQ(unkeyed[0], qk::Value::int32(-7));
        EXPECT_EQ(unkeyed[1], qk::Value("Dom"));
        auto fromUnkeyed = ZV_AYError::initWithUnkeyedArchive(unkeyed);
        ASSERT_TRUE(fromUnkeyed);
        EXPECT_TRUE(fromUnkeyed->isEqual(*e));
        EXPECT_EQ(fromUnkeyed->description(), e->description());
    }
    EXPECT_EQ(ZV_AYError::initWithKeyedArchive(qk::Dictionary{{"KTCode", 1}}), nullptr);
    EXPECT_EQ(ZV_AYError::initWithKeyedArchive(qk::Dictionary{{"KTCode", "1"}, {"KTDomain", "D"}}), nullptr);
    EXPECT_EQ(ZV_AYError::initWithUnkeyedArchive(qk::Array{1, "D"}), nullptr);
    EXPECT_EQ(ZV_AYError::initWithUnkeyedArchive(qk::Array{1, "D", "not a dictionary"}), nullptr);
}
