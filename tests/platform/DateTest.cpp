/*
 * Checks the conversions between a point in time, held as seconds, and its text forms:
 * description, RFC 1123 and ISO 8601. The plain constructor counts from the start of 2001, while
 * fromUnixTime counts from 1970, 978307200 s earlier. The tests go from formatting alone to round
 * trips, then to other spellings the parsers accept, text they refuse, and dates outside the years
 * 1 to 9999. The parsers return an optional that is empty on refusal, so a failed parse shows as a
 * missing or unequal value.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "QuindleKit/Date.h"

using qk::Date;

TEST(Date, ReferenceDateAndDescription) {
    EXPECT_EQ(Date(0).description(), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(Date(-1).description(), "2000-12-31 23:59:59 +0000");
    // A fraction is cut off, not rounded: 0.999 s still belongs to second 0.
    EXPECT_EQ(Date(0.999).description(), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(Date::fromUnixTime(0).description(), "1970-01-01 00:00:00 +0000");
    EXPECT_EQ(Date::fromUnixTime(951782400).description(), "2000-02-29 00:00:00 +0000");
}

TEST(Date, FormatsRoundTrip) {
    struct Case {
        double unix;
        const char* rfc1123;
        const char* iso8601;
    };
    // The rows sit on calendar edges: 951868799 is the last second of a leap day, 4107542400 is
    // the 1 March that directly follows 28 February because 2100 has no leap day, and the negative
    // value lies before 1970.
    const Case cases[] = {
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06T08:49:37Z"},
        {0, "Thu, 01 Jan 1970 00:00:00 GMT", "1970-01-01T00:00:00Z"},
        {951868799, "Tue, 29 Feb 2000 23:59:59 GMT", "2000-02-29T23:59:59Z"},
        {978307200, "Mon, 01 Jan 2001 00:00:00 GMT", "2001-01-01T00:00:00Z"},
        {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT", "2100-03-01T00:00:00Z"},
        {-2208988800, "Mon, 01 Jan 1900 00:00:00 GMT", "1900-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rfc1123);
        Date d = Date::fromUnixTime(c.unix);
        EXPECT_EQ(d.rfc1123(), c.rfc1123);
        EXPECT_EQ(d.iso8601(), c.iso8601);
        // An empty optional compares unequal to a Date, so a refused text fails here without a
        // separate check.
        EXPECT_EQ(Date::parseRFC1123(c.rfc1123), d);
        EXPECT_EQ(Date::parseISO8601(c.iso8601), d);
    }
}

TEST(Date, ParsesOtherAcceptedForms) {
    const Date sample = Date::fromUnixTime(784111777);
    struct Case {
        bool iso;
        const char* text;
        // How far the text lies from the sample; rows with a zone keep 0 because they name the
        // same instant.
        double offsetSeconds;
    };
    // A zone's offset is taken off to reach UTC: 10:49:37 +0200, 10:19:37+01:30 and 03:49:37-0500
    // all give 08:49:37.
    const Case cases[] = {
        {false, "Sunday, 06-Nov-94 08:49:37 GMT", 0},  // RFC 850
        {false, "Sun Nov  6 08:49:37 1994", 0},        // asctime
        {false, "sun, 06 nov 1994 08:49:37 gmt", 0},
        {false, "Sun, 6 Nov 1994 08:49:37 UTC", 0},
        {false, "Sun, 06 Nov 1994 10:49:37 +0200", 0},
        {false, "Sun, 06 Nov 1994 08:49:37 GMT  ", 0},
        {true, "1994-11-06T08:49:37.250Z", 0.25},
        {true, "1994-11-06T10:19:37+01:30", 0},
        {true, "1994-11-06T03:49:37-0500", 0},
        {true, "19941106T08:49:37", 0},  // basic form, no zone: UTC
        {true, "19941106T084937Z", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto d = c.iso ? Date::parseISO8601(c.text) : Date::parseRFC1123(c.text);
        ASSERT_TRUE(d.has_value());
        EXPECT_DOUBLE_EQ(d->timeIntervalSince1970(), sample.timeIntervalSince1970() + c.offsetSeconds);
    }
}

TEST(Date, RefusesBadText) {
    // Several rows are one step from an accepted form: a one-digit day is read but a one-digit
    // hour is not, and a two-digit year passes in the RFC 850 form but not here. 29 February 1900
    // fails because 1900 was no leap year.
    const char* rfc[] = {"", "Sun, 06 Nov 1994", "Sun, 32 Nov 1994 08:49:37 GMT", "Sun, 29 Feb 1900 08:49:37 GMT",
                         "Sun, 06 Foo 1994 08:49:37 GMT", "Xyz, 06 Nov 1994 08:49:37 GMT",
                         "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:60:00 GMT",
                         "Sun, 06 Nov 1994 08:49:37 EST", "Sun, 06 Nov 1994 08:49:37 GMT x",
                         "Sun, 06 Nov 94 08:49:37 GMT", "Sun, 06 Nov 1994 8:49:37 GMT"};
    for (const char* text : rfc) EXPECT_FALSE(Date::parseRFC1123(text).has_value()) << text;
    // Seconds are required, a decimal point needs digits after it, and the dashed and basic date
    // forms cannot be mixed.
    const char* iso[] = {"", "1994-11-06", "1994-13-06T08:49:37Z", "1994-11-31T08:49:37Z", "1994-11-06 08:49:37Z",
                         "1994-11-06T08:49Z", "1994-11-06T08:49:37.Z", "1994-11-06T08:49:37+25:00",
                         "1994-11-06T08:49:37Zjunk", "94-11-06T08:49:37Z", "1994-1106T08:49:37Z"};
    for (const char* text : iso) EXPECT_FALSE(Date::parseISO8601(text).has_value()) << text;
}

// Dates come from outside as plain numbers (binary property lists): one beyond the years the
// text forms can carry, or not a number at all, is written as the nearest one they carry
// (NaN as the reference date), so the text always reads back.
TEST(Date, FormsOfOutOfRangeDates) {
    struct Case {
        double seconds;  // since 2001
        const char* rfc1123;
        const char* iso8601;
    };
    const double last = 253402300799.0 - Date::kSecondsFrom1970To2001;   // 9999-12-31T23:59:59Z
    const double first = -62135596800.0 - Date::kSecondsFrom1970To2001;  // 0001-01-01T00:00:00Z
    // One second past the last bound is in the year 10000, and half a second before the first is
    // in the year 0, so both must be held at the bound. The huge and infinite rows fit no integer
    // type, and C++ leaves converting such a double to an integer undefined.
    const Case cases[] = {
        {last, "Fri, 31 Dec 9999 23:59:59 GMT", "9999-12-31T23:59:59Z"},
        {last + 1, "Fri, 31 Dec 9999 23:59:59 GMT", "9999-12-31T23:59:59Z"},
        {1e82, "Fri, 31 Dec 9999 23:59:59 GMT", "9999-12-31T23:59:59Z"},
        {std::numeric_limits<double>::infinity(), "Fri, 31 Dec 9999 23:59:59 GMT", "9999-12-31T23:59:59Z"},
        {first, "Mon, 01 Jan 0001 00:00:00 GMT", "0001-01-01T00:00:00Z"},
        {first - 0.5, "Mon, 01 Jan 0001 00:00:00 GMT", "0001-01-01T00:00:00Z"},
        {-1e82, "Mon, 01 Jan 0001 00:00:00 GMT", "0001-01-01T00:00:00Z"},
        {-std::numeric_limits<double>::infinity(), "Mon, 01 Jan 0001 00:00:00 GMT", "0001-01-01T00:00:00Z"},
        {std::numeric_limits<double>::quiet_NaN(), "Mon, 01 Jan 2001 00:00:00 GMT", "2001-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const Date d(c.seconds);
        EXPECT_EQ(d.rfc1123(), c.rfc1123);
        EXPECT_EQ(d.iso8601(), c.iso8601);
        // The first 19 characters are the date and time without a zone; swapping the T at index 10
        // for a space turns the ISO text into the description's layout.
        EXPECT_EQ(d.description().substr(0, 19), std::string(c.iso8601).replace(10, 1, " ").substr(0, 19));
        // The result is checked for presence, not against d: a clamped text reads back as the
        // bound, not as the number it came from.
        EXPECT_TRUE(Date::parseRFC1123(d.rfc1123()));
        EXPECT_TRUE(Date::parseISO8601(d.iso8601()));
    }
}
