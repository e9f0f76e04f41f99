/*
 * Compares the strings qk::format returns with fixed expectations. One table runs the printf
 * conversions, a second test feeds %@ with objects, optionals and values, and a third covers
 * pointers and formats whose arguments or conversions do not fit. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/Format.h"
#include "QuindleKit/Value.h"

namespace {

// The string returned here is what %@ is expected to print for an object.
struct Named : qk::Object {
    std::string description() const override { return "named"; }
};

}  // namespace

TEST(Format, ConversionsMatchPrintf) {
    struct Case {
        std::string got, want;
    };
    // An int on purpose: %u and %x must read it as 32 bits, giving 4294967295 and eight f digits,
    // not sixteen.
    const int x = -1;
    // In %1.f the precision is zero, so the tie 2.5 goes to the even 2 while 12.7 rounds up to 13.
    // A negative precision passed through * counts as none, so -1 keeps all of "abc".
    const Case cases[] = {
        {qk::format("%d", -42), "-42"},
        {qk::format("%i", 42), "42"},
        {qk::format("%5d|%-5d|%05d", 7, 7, 7), "    7|7    |00007"},
        {qk::format("%u", 4000000000u), "4000000000"},
        {qk::format("%u", x), "4294967295"},
        {qk::format("%x", 255), "ff"},
        {qk::format("%x", x), "ffffffff"},
        {qk::format("%X", 0xabcU), "ABC"},
        {qk::format("%lld", -9000000000LL), "-9000000000"},
        {qk::format("%llu", 18446744073709551615ULL), "18446744073709551615"},
        {qk::format("%g", 0.1), "0.1"},
        {qk::format("%g", 1e20), "1e+20"},
        {qk::format("%.8g", 3.14159265358979), "3.1415927"},
        {qk::format("%1.f", 2.5), "2"},
        {qk::format("%1.f", 12.7), "13"},
        {qk::format("%.*s", 3, "abcdef"), "abc"},
        {qk::format("%.*s", 10, "abc"), "abc"},
        {qk::format("%.*s", -1, "abc"), "abc"},
        {qk::format("%s", "text"), "text"},
        {qk::format("%s", std::string("std")), "std"},
        {qk::format("%s", static_cast<const char*>(nullptr)), "(null)"},
        {qk::format("%3s|%-3s|", "a", "b"), "  a|b  |"},
        {qk::format("100%% %d", 1), "100% 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, ObjectConversion) {
    std::shared_ptr<Named> none;
    std::optional<std::string> absent;
    EXPECT_EQ(qk::format("%@", none), "(null)");
    EXPECT_EQ(qk::format("%@", absent), "(null)");
    EXPECT_EQ(qk::format("%@", nullptr), "(null)");
    EXPECT_EQ(qk::format("%@", qk::Value()), "(null)");
    EXPECT_EQ(qk::format("%@", std::make_shared<Named>()), "named");
    EXPECT_EQ(qk::format("%@", std::optional<std::string>("here")), "here");
    EXPECT_EQ(qk::format("%@", qk::Value(3)), "3");
    EXPECT_EQ(qk::format("%@", qk::Dictionary{{"k", "v w"}}), "{k = \"v w\"; }");
    EXPECT_EQ(qk::format("%@", qk::Date(0)), "2001-01-01 00:00:00 +0000");
    // Width works for %@ too: two characters are padded with four spaces to six.
    EXPECT_EQ(qk::format("[%6@]", std::string("ab")), "[    ab]");
}

TEST(Format, PointersAndMissingArguments) {
    int target = 0;
    char want[32];
    std::snprintf(want, sizeof want, "%p", static_cast<void*>(&target));
    EXPECT_EQ(qk::format("%p", static_cast<const void*>(&target)), want);
    EXPECT_EQ(qk::format("%p", nullptr), "(nil)");
    // A conversion without its argument renders as nothing; an unknown one stays as written.
    EXPECT_EQ(qk::format("a%db"), "ab");
    // The unknown %y must not use up an argument, or 5 would not reach %d.
    EXPECT_EQ(qk::format("%y %d", 5), "%y 5");
    EXPECT_EQ(qk::format("end %"), "end %");
}
