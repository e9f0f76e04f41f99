/*
 * Checks the date and base64 codecs by comparing what they write and read with literal text.
 * Expected instants come from unixTime, so date results are judged against the C library's
 * calendar and not against the codec itself. Table cases run under SCOPED_TRACE, which puts the
 * input text in a failure message. The round-trip tests feed the writer's output straight back to
 * the reader, so a change on one side must be matched on the other.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "webservices/WSCodecs.h"

namespace {

// Seconds since 1970 of a UTC calendar time.
double unixTime(int year, int month, int day, int hour, int minute, double second) {
    // tm counts years from 1900 and months from 0. timegm reads the fields as UTC, so the
    // machine's time zone has no effect. The seconds are added afterwards as a double because
    // tm_sec is an int and would lose 55.25's fraction.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    return static_cast<double>(timegm(&tm)) + second;
}

TEST(WSXmlDates, ReadsTheFormsWritersUse) {
    struct Case {
        const char* text;
        double expected;
    };
    // A zone offset is subtracted to reach UTC: 14:08:55 at +02:00 is 12:08:55, and at -01:30 it
    // is 15:38:55.
    const std::vector<Case> cases = {
        {"19980717T14:08:55", unixTime(1998, 7, 17, 14, 8, 55)},
        {"19980717T14:08:55Z", unixTime(1998, 7, 17, 14, 8, 55)},
        {"19980717T14:08:55+02:00", unixTime(1998, 7, 17, 12, 8, 55)},
        {"19980717T14:08:55-02:00", unixTime(1998, 7, 17, 16, 8, 55)},
        {"1998-07-17T14:08:55Z", unixTime(1998, 7, 17, 14, 8, 55)},
        // Offset minutes count only after a ":".
        {"1998-07-17T14:08:55+0530", unixTime(1998, 7, 17, 9, 8, 55)},
        // The minus sign after the hour is taken as the separator: the offset reads as positive.
        {"19980717T14-02:00", unixTime(1998, 7, 17, 12, 0, 0)},
        {"1998-07-17", unixTime(1998, 7, 17, 0, 0, 0)},
        {"19980717T14:08", unixTime(1998, 7, 17, 14, 8, 0)},
        // Fractions of a second are a fraction, not the start of a zone offset.
        {"19980717T14:08:55.250Z", unixTime(1998, 7, 17, 14, 8, 55.25)},
        {"1998-07-17T14:08:55,5+02:00", unixTime(1998, 7, 17, 12, 8, 55.5)},
        {"1998-07-17T14:08:55.123456-01:30", unixTime(1998, 7, 17, 15, 38, 55.123456)},
        {"19980717T14:08:55.", unixTime(1998, 7, 17, 14, 8, 55)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = QD_isoDecodeDate(std::string_view(c.text));
        ASSERT_TRUE(date);
        // A double near 9e8 seconds resolves only about 1e-7, so fractional cases need a
        // tolerance.
        EXPECT_NEAR(date->timeIntervalSince1970(), c.expected, 1e-6);
    }
    EXPECT_FALSE(QD_isoDecodeDate(std::nullopt));
}

TEST(WSXmlDates, WritesCompactAndExtendedFormsAndRoundTrips) {
    const qk::Date date = qk::Date::fromUnixTime(unixTime(1998, 7, 17, 14, 8, 55.75));
    // The .75 is dropped, not rounded up to 56.
    EXPECT_EQ(QD_isoEncodeDate(date, true), "19980717T14:08:55Z");
    EXPECT_EQ(QD_isoEncodeDate(date, false), "1998-07-17T14:08:55Z");
    for (const double t : {0.0, 951782400.0 /* 2000-02-29 */, 4102444799.0, -86400.0 * 365}) {
        const qk::Date d = qk::Date::fromUnixTime(t);
        for (const bool compact : {true, false}) {
            const auto back = QD_isoDecodeDate(QD_isoEncodeDate(d, compact));
            ASSERT_TRUE(back);
            // These instants are whole seconds, so the trip through text loses nothing and exact
            // equality holds.
            EXPECT_EQ(back->timeIntervalSince1970(), t) << QD_isoEncodeDate(d, compact);
        }
    }
    char small[9];
    // Nine bytes hold eight characters and the terminator. The result counts what was written, not
    // the 18 characters the full compact form needs.
    EXPECT_EQ(QD_wsKXDateToISO8601String(small, sizeof small, date, true), 8);
    EXPECT_STREQ(small, "19980717");
}

TEST(WSXmlBase64, WritesLinesByIndent) {
    EXPECT_EQ(QD_encodeBinaryData("abc", 0), "YWJj");
    const std::string bytes58(58, 'x');
    const std::string text = QD_encodeBinaryData(bytes58, 0);
    // A 76-character line holds 57 bytes (57 / 3 * 4). The 58th byte starts a second line as one
    // padded group of 4.
    ASSERT_EQ(text.size(), 76u + 1 + 4);
    EXPECT_EQ(text[76], '\n');
    EXPECT_EQ(text.substr(77, 4).substr(2), "==");
    EXPECT_EQ(text.find('\t'), std::string::npos);
    // Indent 5: lines of 56 characters behind two tabs; indents above 8 count as 8.
    const std::string indented = QD_encodeBinaryData(std::string(60, 'y'), 5);
    EXPECT_EQ(indented.substr(0, 2), "\t\t");
    // Two tabs and 56 characters put the line break at index 58; the next line's tabs start at 59.
    EXPECT_EQ(indented.find('\n'), 58u);
    EXPECT_EQ(indented.substr(59, 2), "\t\t");
    EXPECT_EQ(QD_encodeBinaryData(std::string(60, 'y'), 40), QD_encodeBinaryData(std::string(60, 'y'), 8));
}

TEST(WSXmlBase64, ReadsLeniently) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"YWJj", "abc"},
        {"YW\r\nJj", "abc"},
        {"\tY W\tJ j ", "abc"},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"YQ= =", "a"},
        {"YWJj</base64>ZGVm", "abc"},
        {"YWJj!ZGVm", "abcdef"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto data = QD_decodeBinaryData(c.text);
        // Empty text must give a data object of zero bytes, not null.
        ASSERT_TRUE(data);
        EXPECT_EQ(data->toString(), c.bytes);
    }
    // A byte outside ASCII fails the whole value, whereas a stray "!" is skipped.
    EXPECT_FALSE(QD_decodeBinaryData("YWJj\xC3\xA9"));
}

TEST(WSXmlBase64, RoundTripsEveryLengthAndIndent) {
    std::string bytes;
    // 37 is odd, so the first 256 steps produce each byte value once, NUL and high-bit bytes
    // included.
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
    // 7 leaves remainder 1 when divided by 3, so successive lengths go through the three padding
    // cases.
    for (size_t length = 0; length <= bytes.size(); length += 7)
        for (const int indent : {0, 1, 3, 8}) {
            const auto back = QD_decodeBinaryData(QD_encodeBinaryData(bytes.substr(0, length), indent));
            ASSERT_TRUE(back);
            EXPECT_EQ(back->toString(), bytes.substr(0, length)) << length << " at indent " << indent;
        }
}

}  // namespace
