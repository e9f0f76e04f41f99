// gzip bodies inflated under the default cap and under small caps.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "runtime/ZVUtilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool silenced = qk_fuzz::silenceLog();
    (void)silenced;

    qk::Data data(bytes, size);
    qk::DataRef full = ZV_ZVUtilities::_gunzipData(data);

    // A cap refuses exactly the bodies that inflate past it, and changes nothing else.
    for (uint64_t cap : {uint64_t(0), uint64_t(1), uint64_t(64), uint64_t(4096)}) {
        qk::DataRef capped = ZV_ZVUtilities::_gunzipData(data, cap);
        if (!full || full->length() > cap) {
            QK_FUZZ_EXPECT(!capped);
        } else {
            QK_FUZZ_EXPECT(capped && *capped == *full);
        }
    }

    if (full) {
        qk::DataRef zipped = ZV_ZVUtilities::_gzipData(*full);
        QK_FUZZ_EXPECT(zipped);
        qk::DataRef back = ZV_ZVUtilities::_gunzipData(*zipped);
        QK_FUZZ_EXPECT(back && *back == *full);
    }
    return 0;
}
