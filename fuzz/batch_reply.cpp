// Replies to the batch path requests, read as make-paths and as set-properties replies: only
// failures are listed, each with a failing status or the answer's own for a status that holds
// no code, make-paths without a status twice for one path.
#include <cstddef>
#include <cstdint>
#include <set>

#include "fuzz/FuzzSupport.h"
#include "QuindleKit/Data.h"
#include "requests/QDBatchRequests.h"
#include "requests/QDResourceErrors.h"
#include "QuindleKit/ZVKeys.h"

namespace {

// The batch answer's own status, which a response whose status holds no code fails with.
constexpr int32_t kAnswerStatus = 207;

void check(const qk::Dictionary& errors, ZV_QDBatchKind kind) {
    for (const auto& [path, records] : errors) {
        QK_FUZZ_EXPECT(!path.empty());
        const qk::Array* list = records.arrayIf();
        QK_FUZZ_EXPECT(list && !list->empty());
        std::set<int32_t> codes;
        for (const auto& value : *list) {
            const qk::Dictionary* record = value.dictionaryIf();
            QK_FUZZ_EXPECT(record);
            const qk::Value* code = record->find(ZV_kZVHttpStatusCode);
            QK_FUZZ_EXPECT(code && code->kind() == qk::Value::Kind::Int32);
            const int32_t status = code->asInt32();
            QK_FUZZ_EXPECT(status == kAnswerStatus || (status > 0 && status < 1000 && (status < 200 || status > 299)));
            if (kind == ZV_QDBatchKind::MakePaths) {
                QK_FUZZ_EXPECT(codes.insert(status).second);
                QK_FUZZ_EXPECT(!record->contains(ZV_kZVProperties));
            }
            if (const qk::Dictionary* properties = record->dictionaryFor(ZV_kZVProperties)) {
                QK_FUZZ_EXPECT(!properties->empty());
                for (const auto& [ns, names] : *properties) {
                    QK_FUZZ_EXPECT(names.arrayIf() && !names.arrayIf()->empty());
                    for (const auto& name : *names.arrayIf()) QK_FUZZ_EXPECT(name.isString() && !name.asString().empty());
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool silenced = qk_fuzz::silenceLog();
    (void)silenced;
    const qk::Data data(bytes, size);
    for (auto kind : {ZV_QDBatchKind::MakePaths, ZV_QDBatchKind::SetProperties})
        if (auto errors = ZV__batchErrorsFromReply(&data, kind, kAnswerStatus)) check(*errors, kind);
    return 0;
}
