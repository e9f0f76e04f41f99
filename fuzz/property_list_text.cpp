// Property lists in the old-style text form.
#include "fuzz/PropertyListFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    return qk_fuzz::fuzzPropertyList(qk::propertyListFromOpenStepString, bytes, size);
}
