// Multistatus bodies read by the PROPFIND reader, every response and error walked.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dav/DAVMultiStatus.h"
#include "dav/DAVStandardRequests.h"
#include "dav/DAVXMLNSBag.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Exception.h"

namespace {

void walk(const ZV_DAVMultiStatusResponseRef& response) {
    QK_FUZZ_EXPECT(response);
    if (const auto& href = response->href()) (void)href->absoluteString();
    if (const auto& source = response->sourceHref()) (void)source->absoluteString();
    if (const auto& target = response->targetHref()) (void)target->absoluteString();
    (void)response->hrefPath();
    (void)response->statusCode();
    (void)response->responseDescription();
    (void)response->depthLimitPaths();
    (void)response->description();

    auto propFind = std::dynamic_pointer_cast<ZV_DAVPropFindResponse>(response);
    if (!propFind) return;
    if (const ZV_DAVPropertyMap* properties = propFind->properties()) (void)properties->size();
    // The information dictionary hosts receive: its lock token may go back into a header.
    const qk::Dictionary infos = ZV__getInfosFromPoperties(*propFind, response->hrefPath().value_or("/"));
    if (const std::string* token = infos.stringFor(ZV_DAVLockTokenInfo))
        QK_FUZZ_EXPECT(token->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    for (const auto& [status, group] : propFind->categorizedProperties()) {
        QK_FUZZ_EXPECT(propFind->propertiesWithStatusCode(status));
        (void)group.size();
    }
    (void)propFind->propertyForKey(ZV_DAVXMLGetContentLengthNodeName);
    (void)propFind->statusCodeForKey(ZV_DAVXMLGetContentLengthNodeName);
    // Absent properties throw by design; nothing else may escape.
    try {
        (void)propFind->getContentLength();
    } catch (const qk::Exception& e) {
        QK_FUZZ_EXPECT(e.name() == ZV_DAVNoPropertyException);
    }
    try {
        (void)propFind->_getPropertyForKey(ZV_DAVXMLDisplayNameNodeName);
    } catch (const qk::Exception& e) {
        QK_FUZZ_EXPECT(e.name() == ZV_DAVNoPropertyException);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool silenced = qk_fuzz::silenceLog();
    (void)silenced;

    auto reader = ZV_DAVMultiStatusBodyReader::propFindBodyReader();
    reader->_calculateResponses(qk::Data(bytes, size));
    auto responses = reader->responses();
    auto errors = reader->errors();
    QK_FUZZ_EXPECT(responses && errors);
    for (const auto& response : *responses) walk(response);
    for (const auto& error : *errors) walk(error);
    (void)ZV_DAVStatusCodeFromStatusText(std::string_view(reinterpret_cast<const char*>(bytes), size));
    return 0;
}
