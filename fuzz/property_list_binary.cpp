// Property lists in the binary form.
#include "fuzz/PropertyListFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    return qk_fuzz::fuzzPropertyList(qk::propertyListFromBinaryData, bytes, size);
}
