// LOCK answers read by the lock body reader; the token it reports must be fit for a header.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dav/DAVLock.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool silenced = qk_fuzz::silenceLog();
    (void)silenced;

    auto reader = ZV__DAVLockBodyReader::reader();
    reader->_calculateLockInfos(qk::Data(bytes, size));
    if (auto token = reader->lockToken()) {
        QK_FUZZ_EXPECT(token->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        QK_FUZZ_EXPECT(token->empty() || (token->front() != ' ' && token->back() != ' '));
    }
    QK_FUZZ_EXPECT(reader->lockTimeout() >= -1);
    reader->reset();
    QK_FUZZ_EXPECT(!reader->lockToken() && reader->lockTimeout() == 0);
    return 0;
}
