// Multistatus bodies read by the PROPFIND reader, every response and error walked.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "dav/DAVMultiStatus.h"
#include "dav/DAVSession.h"
#include "dav/DAVStandardRequests.h"
#include "dav/DAVXMLNSBag.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Exception.h"

namespace {

// Runs for the entries of both lists, responses and errors alike. Most results are thrown away:
// the calls are there so that a crash or a stray exception on odd input shows up, and only the
// expectations judge values.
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

    // An entry that is no PROPFIND response has just the common fields read above, so the walk
    // ends there instead of dereferencing a null cast.
    auto propFind = std::dynamic_pointer_cast<ZV_DAVPropFindResponse>(response);
    if (!propFind) return;
    if (const ZV_DAVPropertyMap* properties = propFind->properties()) (void)properties->size();
    // The information dictionary hosts receive: its lock token may go back into a header.
    const qk::Dictionary infos = ZV__getInfosFromPoperties(*propFind, response->hrefPath().value_or("/"));
    // The explicit length 3 keeps the NUL in the searched set; built from the bare literal, the
    // view would stop before it and check CR and LF only.
    if (const std::string* token = infos.stringFor(ZV_DAVLockTokenInfo))
        QK_FUZZ_EXPECT(token->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    // The grouping and the lookup by status must agree: a status listed as a group is also found
    // when asked for directly.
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
        // Only qk::Exception is caught, and its name must match; an exception of another type
        // leaves the function and ends the run.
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

    // The same body fed in pieces (lengths taken from its own bytes) gives the same lists.
    auto pieces = ZV_DAVMultiStatusBodyReader::propFindBodyReader();
    // Built once and reused for every input. The request made from it is just an argument for
    // readResponseBody and is not sent here.
    static const auto session = ZV_DAVSession::initWithScheme("http", "127.0.0.1", 80);
    auto request = ZV_DAVRequest::requestWithSessionPath(session, "PROPFIND", "/");
    QK_FUZZ_EXPECT(request);
    // Here at counts bytes and i counts pieces. With an empty input the body never runs, so i %
    // size never divides by zero.
    for (size_t at = 0, i = 0; at < size; ++i) {
        // Pieces are 1 to 17 bytes long, and the added 1 guarantees progress. A 12-byte body
        // starting with '<' (60) first gives 1 + 60 % 17 = 10 bytes; the next piece is then cut to
        // the 2 left at most.
        const size_t piece = std::min<size_t>(size - at, 1 + bytes[i % size] % 17);
        pieces->readResponseBody(*request, std::make_shared<const qk::Data>(bytes + at, piece));
        at += piece;
    }
    // Null data follows the last piece, before the lists are read, and is the sole call when the
    // input is empty.
    pieces->readResponseBody(*request, nullptr);
    const auto again = pieces->responses();
    const auto againErrors = pieces->errors();
    QK_FUZZ_EXPECT(again && againErrors);
    // A body cut off after complete responses keeps them in pieces, like a cut-off one-piece body.
    QK_FUZZ_EXPECT(again->size() == responses->size() && againErrors->size() == errors->size());
    // Entries are compared by position, so order counts too. The equal sizes checked above keep
    // the index valid in both lists; errors are compared by count alone.
    for (size_t i = 0; i < again->size(); ++i)
        QK_FUZZ_EXPECT((*again)[i]->hrefPath() == (*responses)[i]->hrefPath() &&
                       (*again)[i]->statusCode() == (*responses)[i]->statusCode() &&
                       (*again)[i]->responseDescription() == (*responses)[i]->responseDescription());
    (void)ZV_DAVStatusCodeFromStatusText(std::string_view(reinterpret_cast<const char*>(bytes), size));
    return 0;
}
