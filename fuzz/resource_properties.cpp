// Multistatus bodies read by the PROPFIND reader and turned into resource property
// dictionaries, with and without raw properties: whatever a server sends, a dictionary holds
// only values of its keys' kinds, and a lock token it hands out can go back into a header.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dav/DAVMultiStatus.h"
#include "fuzz/FuzzSupport.h"
#include "requests/QDResourceProperties.h"
#include "runtime/URLHelpers.h"

namespace {

void check(const qk::Dictionary& properties) {
    if (const qk::Value* length = properties.find(ZV_kZVContentLength))
        QK_FUZZ_EXPECT(length->integerIf() && *length->integerIf() >= 0);
    if (const qk::Value* date = properties.find(ZV_kZVLastModified)) QK_FUZZ_EXPECT(date->isDate());
    if (const qk::Value* date = properties.find(ZV_kZVDateCreated)) QK_FUZZ_EXPECT(date->isDate());
    if (const qk::Value* timeout = properties.find(ZV_kZVLockTimeout)) QK_FUZZ_EXPECT(timeout->doubleIf());
    if (const std::string* token = properties.stringFor(ZV_kZVLockToken))
        QK_FUZZ_EXPECT(token->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    if (const qk::Value* locked = properties.find(ZV_kZVIsLocked)) QK_FUZZ_EXPECT(locked->isBool());
    if (const qk::Value* acl = properties.find(ZV_kZVACL)) {
        QK_FUZZ_EXPECT(acl->isDictionary());
        for (const auto& [principal, entries] : acl->asDictionary()) {
            QK_FUZZ_EXPECT(entries.isArray());
            for (const auto& entry : entries.asArray()) {
                QK_FUZZ_EXPECT(entry.isDictionary());
                if (const std::string* name = entry.asDictionary().stringFor(ZV_kZVACEPrincipal))
                    QK_FUZZ_EXPECT(*name == principal);
            }
        }
    }
    (void)properties.description();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool silenced = qk_fuzz::silenceLog();
    (void)silenced;

    auto reader = ZV_DAVMultiStatusBodyReader::propFindBodyReader();
    reader->_calculateResponses(qk::Data(bytes, size));
    const auto responses = reader->responses();
    QK_FUZZ_EXPECT(responses);
    for (const auto& response : *responses) {
        auto propFind = std::dynamic_pointer_cast<ZV_DAVPropFindResponse>(response);
        QK_FUZZ_EXPECT(propFind);
        const std::optional<std::string> path = ZV__removeUserName(response->hrefPath());
        const auto plain = _getQDProperties(*propFind, path, false);
        const auto raw = _getQDProperties(*propFind, path, true);
        // The raw flag adds entries; it never decides whether the resource can be described.
        QK_FUZZ_EXPECT(plain.has_value() == raw.has_value());
        if (plain) check(*plain);
        if (raw) {
            check(*raw);
            QK_FUZZ_EXPECT(raw->size() >= plain->size());
        }
        if (const ZV_DAVPropertyMap* properties = propFind->properties())
            for (const auto& [name, node] : *properties)
                if (auto element = node.objectAs<ZV_DAVXMLNode>()) (void)ZV__stripOuterTags(_rawData(*element));
    }
    return 0;
}
