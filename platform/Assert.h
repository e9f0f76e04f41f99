// Assertions for conditions that only a programming error can break. A failed assertion
// logs "file:line: condition [description]" and throws InternalInconsistencyException
// with that text, which the operation boundaries catch and log.
#pragma once

#include <string>

namespace qk {

[[noreturn]] void assertionFailed(const char* file, int line, const char* condition, const std::string& description);

}  // namespace qk

#define QK_ASSERT(condition) \
    do { \
        if (!(condition)) ::qk::assertionFailed(__FILE__, __LINE__, #condition, std::string()); \
    } while (0)

#define QK_ASSERT_MSG(condition, description) \
    do { \
        if (!(condition)) ::qk::assertionFailed(__FILE__, __LINE__, #condition, (description)); \
    } while (0)
