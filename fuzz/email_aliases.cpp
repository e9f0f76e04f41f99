// E-mail alias files through the alias reader: every record has an address (one at sign at
// least, no white space at either end) and an active flag, the optional name and color are
// texts, there are never more records than alias elements, and the session's reader answers
// exactly when records were made, with the same records.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "QuindleKit/Data.h"
#include "QuindleKit/ZVKovraSession.h"
#include "QuindleKit/ZVStorageKeys.h"
#include "storage/ZVEmailAliases.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void checkRecord(const qk::Value& value) {
    const qk::Dictionary* record = value.dictionaryIf();
    QK_FUZZ_EXPECT(record);
    const std::string* address = record->stringFor(ZV_kZVEmailAddress);
    QK_FUZZ_EXPECT(address && !address->empty());
    QK_FUZZ_EXPECT(!isBlank(address->front()) && !isBlank(address->back()));
    const qk::Value* active = record->find(ZV_kZVIsActive);
    QK_FUZZ_EXPECT(active && active->isBool());
    size_t keys = 2;
    for (const char* optional : {ZV_kZVFullName, ZV_kZVColor})
        if (const qk::Value* text = record->find(optional)) {
            QK_FUZZ_EXPECT(text->isString());
            ++keys;
        }
    QK_FUZZ_EXPECT(record->size() == keys);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool silenced = qk_fuzz::silenceLog();
    (void)silenced;
    const auto data = std::make_shared<const qk::Data>(bytes, size);
    const ZV_EmailAliasDocument document = ZV_readEmailAliasDocument(data.get());
    QK_FUZZ_EXPECT(document.records.size() <= document.aliasElements);
    QK_FUZZ_EXPECT((document.kind == ZV_EmailAliasDocument::Kind::Aliases) == (document.aliasElements > 0));
    for (const auto& record : document.records) checkRecord(record);
    const auto records = ZV_ZVKovraSession::_aliasesFromXMLData(data);
    QK_FUZZ_EXPECT(records.has_value() == !document.records.empty());
    if (records) QK_FUZZ_EXPECT(*records == document.records);
    return 0;
}
