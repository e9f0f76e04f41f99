// Version feeds as the feed query reads them: plain, and inflated first when the bytes are a
// gzip body. Every record is walked; its shape must be what hosts are promised.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "QuindleKit/Data.h"
#include "requests/QDTruthQuery.h"
#include "QuindleKit/ZVKeys.h"
#include "runtime/ZVUtilities.h"

namespace {

void readFeed(const qk::Data& data) {
    // The feed gets a pointer to the caller's data, which outlives it because both callers hold
    // the data during the call.
    ZV_QDTruthFeed feed(&data);
    const bool isFeed = feed.isFeed();
    const qk::Array records = feed.resources();
    // A body that is no feed must give no records, while a feed without records is fine.
    QK_FUZZ_EXPECT(isFeed || records.empty());
    for (const auto& value : records) {
        const qk::Dictionary* record = value.dictionaryIf();
        QK_FUZZ_EXPECT(record);
        // Unlike the keys checked further down, the properties must be present in each record.
        // They nest as namespace, then local name, then text; an empty dictionary passes at either
        // level.
        const qk::Dictionary* properties = record->dictionaryFor(ZV_kZVProperties);
        QK_FUZZ_EXPECT(properties);
        for (const auto& [ns, names] : *properties) {
            QK_FUZZ_EXPECT(!ns.empty());
            QK_FUZZ_EXPECT(names.dictionaryIf());
            for (const auto& [local, text] : *names.dictionaryIf()) QK_FUZZ_EXPECT(!local.empty() && text.isString());
        }
        for (const char* key : {ZV_kZVLocation, ZV_kZVGuid, ZV_kZVClientId})
            if (const qk::Value* text = record->find(key)) QK_FUZZ_EXPECT(text->isString());
        // The kind must be exactly Int64: a small version number stored as Int32 fails, even
        // though its value would fit.
        for (const char* key : {ZV_kZVContentVersion, ZV_kZVPropertiesVersion})
            if (const qk::Value* number = record->find(key)) QK_FUZZ_EXPECT(number->kind() == qk::Value::Kind::Int64);
        if (const qk::Value* flag = record->find(ZV_kZVIsCollection)) QK_FUZZ_EXPECT(flag->isBool());
        (void)value.description();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool silenced = qk_fuzz::silenceLog();
    (void)silenced;
    const qk::Data data(bytes, size);
    readFeed(data);
    // The size is tested first so that neither byte is read past a short input. 0x1f 0x8b opens a
    // gzip body. Inflation is capped at 1 << 22, or 4194304 bytes; a body that is broken or larger
    // yields null and is skipped, having already been read as plain bytes above.
    if (size >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b)
        if (auto inflated = ZV_ZVUtilities::_gunzipData(data, 1 << 22)) readFeed(*inflated);
    return 0;
}
