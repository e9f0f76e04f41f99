// The proleptic Gregorian calendar as day counts since 1970-01-01 (H. Hinnant's algorithms),
// for the date readers and writers of every format.
#pragma once

#include <cstdint>

namespace qk {

struct CivilDate {
    int64_t year;
    unsigned month;  // 1-12
    unsigned day;    // 1-31
};

// month 1-12, day 1-31.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);
CivilDate civilFromDays(int64_t days);

}  // namespace qk
