// Multistatus bodies read into responses, and the PROPFIND and PROPPATCH bodies written.
#include <gtest/gtest.h>

#include <string>

#include "dav/DAVHeaderConstants.h"
#include "dav/DAVMultiStatus.h"
#include "dav/DAVSession.h"
#include "dav/DAVXMLNSBag.h"
#include "dav/DAVXMLTree.h"
#include "platform/Exception.h"
#include "DAVRequestTestSupport.h"

namespace {

using Responses = ZV_DAVMultiStatusBodyReader::Responses;

// Gives the whole body to _calculateResponses in one call, without a request or chunks. A reader
// passed in can still be examined afterwards. Both lists come back as copies, so they outlast a
// reader created here, and value() relies on the lists having been published, even if empty.
Responses parse(const std::string& body, ZV_DAVMultiStatusBodyReader::Ref reader = nullptr,
                Responses* errors = nullptr) {
    if (!reader) reader = ZV_DAVMultiStatusBodyReader::propFindBodyReader();
    reader->_calculateResponses(qk::Data::fromString(body));
    if (errors) *errors = reader->errors().value();
    return reader->responses().value();
}

// Null when the response is of another class. summary() relies on that to skip the properties,
// while tests that know the class dereference the result directly.
std::shared_ptr<ZV_DAVPropFindResponse> propFind(const ZV_DAVMultiStatusResponseRef& response) {
    return std::dynamic_pointer_cast<ZV_DAVPropFindResponse>(response);
}

// The prefix goes into the namespace declaration and both root tags, so the inner markup has to
// use the same one. With the default, inner elements are written as D:response, D:href and so on.
std::string multistatus(const std::string& inner, const std::string& prefix = "D") {
    return "<?xml version=\"1.0\"?>\n<" + prefix + ":multistatus xmlns:" + prefix + "=\"DAV:\">" + inner + "</" +
           prefix + ":multistatus>";
}

// The unknown D:other element sits between known ones to show that it takes no place in either
// list and does not stop the reading. That is why index 2 is /c and the error is counted apart
// from the three responses.
TEST(DAVMultiStatusReaderTest, ResponsesAndErrorsInDocumentOrderWhitespaceSkipped) {
    Responses errors;
    Responses responses = parse(multistatus("\n  <D:response><D:href>/a</D:href></D:response>\n"
                                            "  <D:error><D:href>/e</D:href></D:error>\n"
                                            "  <D:other/>\n"
                                            "  <D:response><D:href>/b</D:href></D:response>\n"
                                            "  <D:response><D:href>/c</D:href></D:response>\n"),
                                nullptr, &errors);
    // Asserted rather than expected, because the index accesses below would run past a shorter
    // list.
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(*responses[0]->hrefPath(), "/a");
    EXPECT_EQ(*responses[2]->hrefPath(), "/c");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(*errors[0]->hrefPath(), "/e");
}

// Tells two states apart: no list at all before a body is read, and an empty list after a body
// that could not be parsed. A caller can use this to know whether a body was processed.
TEST(DAVMultiStatusReaderTest, UnparsableBodyGivesEmptyListsAndNoBodyGivesNone) {
    auto reader = ZV_DAVMultiStatusBodyReader::multiStatusBodyReader();
    EXPECT_FALSE(reader->responses().has_value());
    EXPECT_FALSE(reader->errors().has_value());
    // The document stops inside an open response, so no part of it is kept, yet both lists are
    // published.
    EXPECT_TRUE(parse("<D:multistatus xmlns:D=\"DAV:\"><D:response>", reader).empty());
    EXPECT_TRUE(reader->errors()->empty());
    // Resetting returns to the state with no lists, not to empty ones.
    reader->reset();
    EXPECT_FALSE(reader->responses().has_value());
}

// The request is never dispatched. It is there because the call takes one, and the status code
// alone varies.
TEST(DAVMultiStatusReaderTest, AcceptsOnly207And424) {
    auto reader = ZV_DAVMultiStatusBodyReader::multiStatusBodyReader();
    auto session = ZV_DAVSession::initWithScheme("http", "127.0.0.1", 80);
    auto request = ZV_DAVRequest::requestWithSessionPath(session, "PROPFIND", "/");
    // Plain successes such as 200 and 204 are refused along with the failures, so a body that came
    // with them is not read as a multistatus.
    for (uint32_t status : {200u, 201u, 204u, 404u, 423u, 500u})
        EXPECT_FALSE(reader->acceptResponseWithHTTPStatusCode(*request, status)) << status;
    EXPECT_TRUE(reader->acceptResponseWithHTTPStatusCode(*request, 207));
    EXPECT_TRUE(reader->acceptResponseWithHTTPStatusCode(*request, 424));
}

TEST(DAVMultiStatusReaderTest, ChunksAreParsedAndTheEndPublishesThem) {
    auto reader = ZV_DAVMultiStatusBodyReader::multiStatusBodyReader();
    auto session = ZV_DAVSession::initWithScheme("http", "127.0.0.1", 80);
    auto request = ZV_DAVRequest::requestWithSessionPath(session, "DELETE", "/");
    const std::string body = multistatus("<D:response><D:href>/x</D:href><D:status>HTTP/1.1 423 Locked</D:status>"
                                         "</D:response>");
    // Seven bytes at a time cuts through markup: the first piece is "<?xml v" and the next
    // "ersion=". substr shortens the last piece when fewer than seven bytes are left.
    for (size_t at = 0; at < body.size(); at += 7)
        reader->readResponseBody(*request, std::make_shared<const qk::Data>(qk::Data::fromString(body.substr(at, 7))));
    // The one response is already complete here, but the lists stay unset until the end of the
    // body is signalled, so nobody can take a partial list for the whole answer.
    EXPECT_FALSE(reader->responses().has_value());
    EXPECT_EQ(reader->_parsedResponseCount(), 1u);  // counted as soon as it is complete
    EXPECT_EQ(reader->data()->toString(), body);    // the body so far, whenever asked
    // A null data reference marks the end of the body. It is this call that publishes the lists.
    reader->readResponseBody(*request, nullptr);
    ASSERT_EQ(reader->responses()->size(), 1u);
    // The code comes from the D:status text inside the response element, not from the HTTP status
    // of a request, since none was run.
    EXPECT_EQ((*reader->responses())[0]->statusCode(), 423);
    EXPECT_EQ(reader->_parsedResponseCount(), 1u);
    EXPECT_EQ(reader->data()->toString(), body);  // kept for the transaction and the debug dump

    // A second body (a new attempt) replaces the first entirely.
    reader->readResponseBody(*request, std::make_shared<const qk::Data>(qk::Data::fromString(multistatus(""))));
    EXPECT_EQ(reader->responses()->size(), 1u);  // the last body's lists until this one ends
    reader->readResponseBody(*request, nullptr);
    EXPECT_TRUE(reader->responses()->empty());
    EXPECT_EQ(reader->_parsedResponseCount(), 0u);
    EXPECT_EQ(reader->data()->toString(), multistatus(""));
    // Resetting drops the lists, the count and the kept bytes together, so nothing of the second
    // body can leak into a later one.
    reader->reset();
    EXPECT_FALSE(reader->responses().has_value());
    EXPECT_EQ(reader->_parsedResponseCount(), 0u);
    EXPECT_EQ(reader->data(), nullptr);
}

// The number is the second blank-separated part of the trimmed line, and the reason phrase is
// optional. Without a usable number the result is 0. The value 99999999999 does not fit in 32 bits
// and also gives 0, neither clamped nor wrapped.
TEST(DAVMultiStatusResponseTest, StatusTexts) {
    const struct {
        const char* text;
        int32_t status;
    } cases[] = {
        {"HTTP/1.1 404 Not Found", 404},
        {"HTTP/1.1 200 OK", 200},
        {"\n   HTTP/1.1 207 Multi-Status\n", 207},  // white space around the line is trimmed
        {"\tHTTP/1.1 423 Locked", 423},
        {"HTTP/1.1 201", 201},
        {"HTTP/1.1   507 \t Insufficient Storage", 507},  // a run of blanks between the parts
        {"HTTP/1.1\t409 Conflict", 409},
        {"HTTP/1.1", 0},
        {"", 0},
        {"HTTP/1.1 abc", 0},
        {"HTTP/1.1 99999999999 Huge", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ZV_DAVStatusCodeFromStatusText(c.text), c.status) << c.text;

    // Checks the same reading through a parsed document, where the status text has line breaks
    // around it. The second response has no status element and reports 0, which must not be taken
    // for success.
    Responses responses = parse(multistatus(
        "<D:response><D:href>/a</D:href><D:status>\n  HTTP/1.1 404 Not Found\n</D:status></D:response>"
        "<D:response><D:href>/b</D:href></D:response>"));
    EXPECT_EQ(responses[0]->statusCode(), 404);
    EXPECT_EQ(responses[1]->statusCode(), 0);
}

// An href passes through several steps: white space is trimmed, the XML entity is resolved and
// percent escapes are decoded. So "/dav/a%20b/x&amp;y.txt" ends as "/dav/a b/x&y.txt". The raw
// name in the third response has a "%" followed by ".t", which is no valid escape and has to
// survive unchanged.
TEST(DAVMultiStatusResponseTest, HrefsDecodedLastWinsSourceAndTargetMarked) {
    Responses responses = parse(multistatus(
        "<D:response><D:href>/first</D:href><D:href>\n  /dav/a%20b/x&amp;y.txt  \n</D:href></D:response>"
        "<D:response><D:href href-type=\"source\">http://h:8080/src/</D:href>"
        "<D:href href-type=\"target\">/dst</D:href><D:responsedescription>a &lt; b</D:responsedescription>"
        "</D:response>"
        "<D:response><D:href>/raw/caf\xC3\xA9 100%.txt</D:href></D:response>"));
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(*responses[0]->hrefPath(), "/dav/a b/x&y.txt");
    // Neither href of this response has an href-type attribute, so nothing is recorded as its
    // source.
    EXPECT_FALSE(responses[0]->sourceHref());
    ASSERT_TRUE(responses[1]->sourceHref());
    // The source keeps its scheme, host and port, because a source or target is held as a URL,
    // whereas hrefPath() gives the path alone.
    EXPECT_EQ(responses[1]->sourceHref()->absoluteString(), "http://h:8080/src/");
    ASSERT_TRUE(responses[1]->targetHref());
    EXPECT_EQ(responses[1]->targetHref()->path(), "/dst");
    EXPECT_EQ(*responses[1]->hrefPath(), "/dst");  // the last href
    EXPECT_EQ(*responses[1]->responseDescription(), "a < b");
    // A server that writes UTF-8 and "%" raw still names the resource.
    EXPECT_EQ(*responses[2]->hrefPath(), "/raw/caf\xC3\xA9 100%.txt");
}

// One inner href is a full URL and the other a bare path without a final slash. Both come out in
// one form, with the leading /member part gone and a slash at each end: "/member/other" becomes
// "/other/".
TEST(DAVMultiStatusResponseTest, DepthLimitPathsLoseTheMemberName) {
    Responses responses = parse(multistatus(
        "<D:response><D:href>/member/</D:href><D:propfind-infinite-depth-forbidden>"
        "<D:href>http://example.com/member/folder/</D:href><D:href>/member/other</D:href>"
        "</D:propfind-infinite-depth-forbidden></D:response>"));
    ASSERT_EQ(responses.size(), 1u);
    ASSERT_TRUE(responses[0]->depthLimitPaths());
    EXPECT_EQ(*responses[0]->depthLimitPaths(), (std::vector<std::string>{"/folder/", "/other/"}));
}

// Builds one response with two propstat groups, 200 and 404, to show that a property is found
// through its own group's status. The line breaks between the properties and the repeated
// displayname test what counts as an entry.
TEST(DAVMultiStatusResponseTest, PropertiesGroupedByStatus) {
    Responses responses = parse(multistatus(
        "<D:response><D:href>/f</D:href>"
        "<D:propstat><D:prop>\n<D:getcontentlength>12</D:getcontentlength>\n<D:displayname>f</D:displayname>"
        "<D:displayname>second</D:displayname></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
        "<D:propstat><D:prop><Z:color xmlns:Z=\"urn:x:\"/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status>"
        "</D:propstat></D:response>"));
    auto response = propFind(responses.at(0));
    // A null here would mean that the reader made some other class of response, and everything
    // below dereferences the pointer.
    ASSERT_TRUE(response);
    ASSERT_TRUE(response->properties());
    // Two entries, getcontentlength and displayname: the repeated displayname replaces the earlier
    // value instead of adding a third, and the color listed under 404 is not among them.
    EXPECT_EQ(response->properties()->size(), 2u);  // text runs are not properties
    EXPECT_EQ(response->propertyForKey("DAV:displayname")->textContent(), "second");
    EXPECT_EQ(response->getContentLength(), 12);
    ASSERT_TRUE(response->propertiesWithStatusCode(404));
    EXPECT_TRUE(response->propertiesWithStatusCode(404)->contains("urn:x:color"));
    EXPECT_EQ(response->statusCodeForKey("urn:x:color"), 404);
    EXPECT_EQ(response->statusCodeForKey("DAV:getcontentlength"), 200);
    // A name the server did not mention gives 0, which keeps it distinct from one the server
    // reported as 404.
    EXPECT_EQ(response->statusCodeForKey("DAV:nothing"), 0);
    // The 404 group has an element for this name, but propertyForKey does not return it, so a
    // caller cannot mistake a missing property for an empty value.
    EXPECT_FALSE(response->propertyForKey("urn:x:color"));
    EXPECT_FALSE(response->propertiesWithStatusCode(500));
}

// The text is read like a C integer literal: 0x1F is 1*16+15 = 31 and 017 is 1*8+7 = 15. Leading
// blanks are skipped, a sign is kept, and a number too large for 64 bits is held at INT64_MAX.
TEST(DAVMultiStatusResponseTest, ContentLengthIsALiteralOf64Bits) {
    const struct {
        const char* text;
        int64_t length;
    } cases[] = {
        {"5368709120", 5368709120LL},  // 5 GiB: past 32 bits
        {"0x1F", 31},
        {"017", 15},
        {"  42", 42},
        {"-3", -3},
        {"99999999999999999999999", INT64_MAX},
    };
    for (const auto& c : cases) {
        auto response = propFind(parse(multistatus(
            std::string("<D:response><D:href>/f</D:href><D:propstat><D:prop><D:getcontentlength>") + c.text +
            "</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"))[0]);
        EXPECT_EQ(response->getContentLength(), c.length) << c.text;
    }
    // With no propstat there is no length to return. An exception is raised instead of returning
    // 0, which would look like an empty file.
    auto without = propFind(parse(multistatus("<D:response><D:href>/f</D:href></D:response>"))[0]);
    try {
        without->getContentLength();
        // Reached if nothing was thrown. Without it, a call that returned normally would let the
        // test pass.
        ADD_FAILURE() << "no exception";
    } catch (const qk::Exception& exception) {
        EXPECT_EQ(exception.name(), ZV_DAVNoPropertyException);
    }
}

// The response class is handed over as a factory function, so the reader can build objects of a
// type it does not know. Neither response here has a property in its propstat; the status is what
// matters.
TEST(DAVMultiStatusResponseTest, IndexResponseTakesThePropstatStatus) {
    auto reader = ZV_DAVMultiStatusBodyReader::multiStatusBodyReaderWithResponseClass(
        ZV_DAVMakeResponse<ZV_DAVIndexResponse>);
    Responses responses = parse(multistatus(
        "<D:response><D:href href-type=\"source\">/i</D:href><D:propstat><D:prop/>"
        "<D:status>HTTP/1.1 409 Conflict</D:status></D:propstat></D:response>"
        "<D:response><D:href>/j</D:href><D:status>HTTP/1.1 200 OK</D:status>"
        "<D:propstat><D:status>HTTP/1.1 500 Error</D:status></D:propstat></D:response>"),
                                reader);
    ASSERT_EQ(responses.size(), 2u);
    // This response has no status of its own, so the 409 in its propstat becomes its status code.
    EXPECT_EQ(responses[0]->statusCode(), 409);
    EXPECT_FALSE(responses[0]->sourceHref());  // the index response reads no href-type
    // The response's own 200 was read first and the later propstat 500 does not overwrite it.
    EXPECT_EQ(responses[1]->statusCode(), 200);
}

// --- Bodies ----------------------------------------------------------------------------------

TEST(DAVPropertyBodiesTest, PropFindBodies) {
    using namespace DAVMultiStatusRequest;
    // The session's shared list is used as it is, so a change to its contents or order shows up as
    // a changed body here.
    const std::vector<std::string>& common = ZV_DAVSession::ZV__commonProperties();
    qk::Array six(common.begin(), common.end());
    EXPECT_EQ(_propFindBody(six),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<x0:propfind xmlns:x0=\"DAV:\">\n <x0:prop>\n"
              "  <x0:getlastmodified/>\n  <x0:getcontentlength/>\n  <x0:getcontenttype/>\n"
              "  <x0:lockdiscovery/>\n  <x0:resourcetype/>\n  <x0:displayname/>\n </x0:prop>\n</x0:propfind>");
    // No list at all asks for all properties through allprop. An empty list, in the next check, is
    // a different request: a prop element that names nothing.
    EXPECT_EQ(_propFindBody(std::nullopt),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a:propfind xmlns:a=\"DAV:\"><a:allprop/></a:propfind>");
    EXPECT_EQ(_propFindBody(qk::Array{}),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<x0:propfind xmlns:x0=\"DAV:\">\n <x0:prop>\n"
              " </x0:prop>\n</x0:propfind>");
    // Attributes written as given; a second namespace declared on propfind; other items and
    // names that cannot be split left out (never a "(null)" in the body).
    qk::Array mixed{qk::Value(qk::Dictionary{{ZV_DAVPropFindTagName, "DAV:acl"},
                                             {ZV_DAVPropFindTagAttributes, qk::Array{"include=\"inheritance-type\""}}}),
                    qk::Value(int32_t(7)), "http://example.com/ns/color", "nonamespace", "DAV:bad name"};
    EXPECT_EQ(_propFindBody(mixed),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<x0:propfind xmlns:x0=\"DAV:\" xmlns:x1=\"http://example.com/ns/\">\n <x0:prop>\n"
              "  <x0:acl include=\"inheritance-type\"/>\n  <x1:color/>\n </x0:prop>\n</x0:propfind>");
}

// The request is built but never dispatched, so this checks what it holds before it runs. The path
// is passed in decoded and the URI comes out escaped.
TEST(DAVPropertyBodiesTest, PropFindRequestHeaders) {
    auto session = ZV_DAVSession::initWithScheme("http", "127.0.0.1", 80);
    auto request = DAVMultiStatusRequest::propFindRequestWithSession(session, ZV_DAVOneDepth, "/a b/", std::nullopt);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method(), "PROPFIND");
    EXPECT_EQ(request->uri(), "/a%20b/");
    EXPECT_EQ(*request->requestHeaders().stringFor("Depth"), "1");
    EXPECT_EQ(*request->requestHeaders().stringFor("Content-Type"), "text/xml");
    // The reader is attached when the request is made, but its lists are unset until a body has
    // been read.
    EXPECT_TRUE(DAVMultiStatusRequest::reader(*request));
    EXPECT_FALSE(DAVMultiStatusRequest::responses(*request));
    // A null session gives a null request instead of one that fails later, so callers have to
    // check the result.
    EXPECT_FALSE(DAVMultiStatusRequest::propFindRequestWithSession(nullptr, "0", "/", std::nullopt));
}

TEST(DAVPropertyBodiesTest, PropPatchBodies) {
    using namespace DAVMultiStatusRequest;
    // Turns a missing body into readable text, so a failed comparison prints "(none)" instead of
    // dereferencing null.
    auto text = [](const qk::DataRef& data) { return data ? data->toString() : std::string("(none)"); };
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    // With an empty dictionary no set element is written at all, and the remove element stands
    // alone.
    EXPECT_EQ(text(_propPatchBody(qk::Dictionary{}, qk::Array{"DAV:a", "DAV:b"})),
              head + "<x0:propertyupdate xmlns:x0=\"DAV:\"><x0:remove><x0:prop><x0:a/><x0:b/></x0:prop></x0:remove>"
                     "</x0:propertyupdate>");
    // The values cover escaping and lists. In the text "<", "&" and the double quote are escaped
    // while the apostrophe stays, and the items of an array are joined without a separator, giving
    // "onetwo". The expected body has note before list, so properties follow the order given here,
    // not the alphabet.
    qk::Dictionary patch{{"http://example.com/ns/note", "a<b&c\"d'e"},
                         {"http://example.com/ns/list", qk::Array{"one", "two"}},
                         {"bad", "left out"}};
    EXPECT_EQ(text(_propPatchBody(patch, qk::Array{"http://example.com/ns/gone"})),
              head + "<x0:propertyupdate xmlns:x0=\"DAV:\" xmlns:x1=\"http://example.com/ns/\"><x0:set><x0:prop>"
                     "<x1:note>a&lt;b&amp;c&quot;d'e</x1:note><x1:list>onetwo</x1:list></x0:prop></x0:set>"
                     "<x0:remove><x0:prop><x1:gone/></x0:prop></x0:remove></x0:propertyupdate>");
    // With nothing to set or remove there is still a well-formed body, made of the root element
    // alone.
    EXPECT_EQ(text(_propPatchBody(std::nullopt, std::nullopt)), head + "<x0:propertyupdate xmlns:x0=\"DAV:\"/>");

    auto session = ZV_DAVSession::initWithScheme("http", "127.0.0.1", 80);
    auto request = propPatchRequestWithSession(session, "/f", patch, std::nullopt);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method(), "PROPPATCH");
    EXPECT_FALSE(request->requestHeaders().contains("Depth"));
    // The body parses back to the values it was given.
    ZV_DAVXMLTree tree(request->requestBodyData().get());
    ASSERT_TRUE(tree.root());
    auto note = tree.root()->simpleTraverseWithPath("DAV:set/@DAV:prop/@http://example.com/ns/note");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->textContent(), "a<b&c\"d'e");
}

// --- Against Apache mod_dav ----------------------------------------------------------------------

TEST(DAVPropertyBodiesApacheTest, DeadPropertiesRoundTrip) {
    // Owns the server process, so it has to stay in scope until the last request below has
    // finished.
    std::unique_ptr<qk::test::PeerProcess> apache;
    QK_START_PEER(apache, qk::test::startApache);
    auto session = qk::test::localSession(apache->port("HTTP_PORT"));
    // The resource name has a space and an ampersand, so it must be percent-escaped in the request
    // line and survive both URL and XML decoding when the server sends it back as an href.
    auto put = ZV_DAVRequest::requestWithSessionPath(session, "PUT", "/dav/props & more.txt");
    // The single byte stored here is what getContentLength() is compared with further down.
    put->setRequestBodyWithData(std::make_shared<const qk::Data>(qk::Data::fromString("x")));
    put->dispatch();
    ASSERT_FALSE(put->error()) << qk::test::errorText(put->error());

    const std::string tricky = "a<b&c\"d'e";
    // One two-byte character and two three-byte ones, written as byte escapes so that the encoding
    // of the source file does not matter.
    const std::string nonASCII = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
    auto patch = DAVMultiStatusRequest::propPatchRequestWithSession(
        session, "/dav/props & more.txt",
        qk::Dictionary{{"http://example.com/ns/note", tricky}, {"http://example.com/ns/word", nonASCII}},
        std::nullopt);
    patch->dispatch();
    ASSERT_FALSE(patch->error()) << qk::test::errorText(patch->error());
    // A 207 says just that the answer is a multistatus. Whether the properties were stored has to
    // be read from their own status, which is checked next.
    EXPECT_EQ(patch->httpStatusCode(), 207u);
    auto patched = DAVMultiStatusRequest::responses(*patch);
    ASSERT_TRUE(patched && patched->size() == 1);
    auto patchedResponse = propFind((*patched)[0]);
    EXPECT_EQ(patchedResponse->statusCodeForKey("http://example.com/ns/note"), 200);

    // Depth zero asks about the file itself, hence exactly one response. The list mixes stored
    // properties, one that was never set and one the server computes, to get a 200 and a 404 group
    // in one answer.
    auto find = DAVMultiStatusRequest::propFindRequestWithSession(
        session, ZV_DAVZeroDepth, "/dav/props & more.txt",
        qk::Array{"http://example.com/ns/note", "http://example.com/ns/word", "http://example.com/ns/absent",
                  "DAV:getcontentlength"});
    find->dispatch();
    ASSERT_FALSE(find->error()) << qk::test::errorText(find->error());
    auto found = DAVMultiStatusRequest::responses(*find);
    ASSERT_TRUE(found && found->size() == 1);
    auto response = propFind((*found)[0]);
    EXPECT_EQ(*response->hrefPath(), "/dav/props & more.txt");
    ASSERT_TRUE(response->propertyForKey("http://example.com/ns/note"));
    EXPECT_EQ(response->propertyForKey("http://example.com/ns/note")->textContent(), tricky);
    EXPECT_EQ(response->propertyForKey("http://example.com/ns/word")->textContent(), nonASCII);
    EXPECT_EQ(response->statusCodeForKey("http://example.com/ns/absent"), 404);
    EXPECT_EQ(response->getContentLength(), 1);

    // Removing one leaves the other.
    auto removal = DAVMultiStatusRequest::propPatchRequestWithSession(session, "/dav/props & more.txt", std::nullopt,
                                                                      qk::Array{"http://example.com/ns/note"});
    removal->dispatch();
    ASSERT_FALSE(removal->error()) << qk::test::errorText(removal->error());
    auto again = DAVMultiStatusRequest::propFindRequestWithSession(
        session, ZV_DAVZeroDepth, "/dav/props & more.txt",
        qk::Array{"http://example.com/ns/note", "http://example.com/ns/word"});
    again->dispatch();
    auto after = propFind(DAVMultiStatusRequest::responses(*again).value().at(0));
    // The earlier search found this property with 200, so the 404 is the effect of the removal and
    // not of a value that was never stored.
    EXPECT_EQ(after->statusCodeForKey("http://example.com/ns/note"), 404);
    EXPECT_EQ(after->statusCodeForKey("http://example.com/ns/word"), 200);
}

}  // namespace

namespace {

// A body fed in pieces cut at the given offsets, then ended.
ZV_DAVMultiStatusBodyReader::Ref feedInPieces(const std::string& body, const std::vector<size_t>& cuts,
                                              ZV_DAVMultiStatusBodyReader::Ref reader = nullptr) {
    // A caller's own reader can be passed in, as the test with a recording response class does. By
    // default it is the same kind that parse() uses.
    if (!reader) reader = ZV_DAVMultiStatusBodyReader::propFindBodyReader();
    auto session = ZV_DAVSession::initWithScheme("http", "127.0.0.1", 80);
    auto request = ZV_DAVRequest::requestWithSessionPath(session, "PROPFIND", "/");
    size_t at = 0;
    // The cuts have to ascend and stay within the body. They are unsigned, so going back from 10
    // to 4 would wrap to a huge length and send the rest of the body at once.
    for (size_t cut : cuts) {
        reader->readResponseBody(*request, std::make_shared<const qk::Data>(qk::Data::fromString(body.substr(at, cut - at))));
        at = cut;
    }
    // Sends what follows the last cut. With no cuts, this is the whole body in one piece.
    reader->readResponseBody(*request, std::make_shared<const qk::Data>(qk::Data::fromString(body.substr(at))));
    reader->readResponseBody(*request, nullptr);
    return reader;
}

// What a reader made of a body, as text: every response's fields and properties.
std::string summary(const ZV_DAVMultiStatusBodyReader& reader) {
    std::string out;
    // Responses come first and errors second, each list in its own brackets, so an element that
    // lands in the wrong list changes the text. value() needs the body to have been ended.
    for (const auto& list : {reader.responses(), reader.errors()}) {
        out += "[";
        for (const auto& response : list.value()) {
            out += response->hrefPath().value_or("-") + " " + std::to_string(response->statusCode()) + " " +
                   response->responseDescription().value_or("-");
            // content() gives the inner markup, not plain text, so nested elements and white space
            // inside a property also take part in the comparison.
            if (auto found = propFind(response))
                for (const auto& [status, group] : found->categorizedProperties())
                    for (const auto& [name, node] : group)
                        out += " " + std::to_string(status) + ":" + name + "=" +
                               node.objectAs<ZV_DAVXMLNode>()->content();
            out += ";";
        }
        out += "]";
    }
    return out;
}

// Puts the constructs that are hard to cut next to each other: a two-byte character, an entity, a
// character reference, CDATA, a comment and a nested element. The error between the two responses
// checks that the lists stay apart. Other tests search for exact pieces of this text, so its
// spacing matters.
const std::string kSplitBody = multistatus(
    "\n <D:response>\n  <D:href>/dir/caf\xC3\xA9 &amp; more</D:href>\n  <D:propstat>\n   <D:prop>\n"
    "    <D:displayname>a&#233;<![CDATA[<b>]]><!-- note -->c</D:displayname>\n"
    "    <D:resourcetype>\n     <D:collection/>\n    </D:resourcetype>\n   </D:prop>\n"
    "   <D:status>HTTP/1.1 200 OK</D:status>\n  </D:propstat>\n </D:response>\n"
    " <D:error><D:href>/e</D:href></D:error>\n"
    " <D:response><D:href>/two</D:href><D:status>HTTP/1.1 423 Locked</D:status>"
    "<D:responsedescription> x </D:responsedescription></D:response>\n");

// Finds the first occurrence, and the text must exist in kSplitBody. A miss would give npos, and
// adding 4 to that wraps to 3, which looks like a valid cut.
size_t offsetOf(const std::string& what, size_t extra = 0) { return kSplitBody.find(what) + extra; }

}  // namespace

// Where the chunks are cut changes nothing: inside a multibyte character, an entity, a
// character reference, a CDATA section, a comment, between "<" and the name, in a closing tag.
TEST(DAVMultiStatusReaderTest, ChunkSplitsGiveTheOnePieceResult) {
    // The uncut result is the reference. The checks after it pin its content first, because
    // comparing alone would also pass if all the runs were wrong in the same way.
    const std::string whole = summary(*feedInPieces(kSplitBody, {}));
    // The 0 is the response's own status, since the 200 in this response belongs to its propstat.
    ASSERT_NE(whole.find("/dir/caf\xC3\xA9 & more 0"), std::string::npos) << whole;
    // The reference &#233; becomes the bytes C3 A9, the CDATA text is escaped again as &lt;b&gt;,
    // and the comment between it and "c" is gone.
    ASSERT_NE(whole.find("200:DAV:displayname=a\xC3\xA9&lt;b&gt;c"), std::string::npos) << whole;
    ASSERT_NE(whole.find("200:DAV:resourcetype=\n     <x0:collection xmlns:x0=\"DAV:\"/>\n    ;"), std::string::npos)
        << whole;
    const std::vector<std::vector<size_t>> splits = {
        {offsetOf("\xC3\xA9", 1)},                                  // inside the two bytes of "é"
        {offsetOf("&amp;", 2)},                                     // inside an entity
        {offsetOf("&#233;", 3)},                                    // inside a character reference
        {offsetOf("<![CDATA[", 4), offsetOf("<b>]]>", 2)},          // inside the CDATA markup and text
        {offsetOf("<!-- note", 5)},                                 // inside a comment
        {offsetOf("<D:response>", 1)},                              // between "<" and the name
        {offsetOf("</D:prop>", 2)},                                 // inside a closing tag
        {offsetOf("xmlns:D", 3)},                                   // inside the namespace declaration
        {1, 2, 3, offsetOf("<D:error>"), offsetOf("<D:error>", 1)}, // several, one after another
    };
    for (const auto& cuts : splits) {
        // Names the failing case by its first offset, so each list of cuts needs at least one
        // entry.
        SCOPED_TRACE(cuts.front());
        EXPECT_EQ(summary(*feedInPieces(kSplitBody, cuts)), whole);
    }
    std::vector<size_t> everyByte;
    // Starts at 1 and stops before the end, so each piece, the last included, is exactly one byte.
    for (size_t i = 1; i < kSplitBody.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(summary(*feedInPieces(kSplitBody, everyByte)), whole);
}

namespace {

// A host's response class: it sees every child the hook is given, text included below them.
struct RecordingResponse : ZV_DAVPropFindResponse {
    // Static, because the reader creates the response objects through its factory and the test has
    // no instance to ask beforehand. It gathers lines from all instances and has to be cleared
    // before use.
    static inline std::vector<std::string> seen;
    bool handleResponseSubnode(const ZV_DAVXMLNode::Ref& element) override {
        std::string line = element->name() + ":";
        for (const auto& child : element->childrenEnumerator()) line += " " + child->name();
        seen.push_back(line);
        // Handing the element on keeps the normal reading of properties. Without this call the
        // displayname checked in the test would not be found.
        return ZV_DAVPropFindResponse::handleResponseSubnode(element);
    }
};

}  // namespace

TEST(DAVMultiStatusReaderTest, HookSeesEveryElementChildWithItsWhitespace) {
    // The list outlives a single run, so lines left from an earlier one would break the exact
    // comparison.
    RecordingResponse::seen.clear();
    auto reader = ZV_DAVMultiStatusBodyReader::multiStatusBodyReaderWithResponseClass(ZV_DAVMakeResponse<RecordingResponse>);
    feedInPieces(kSplitBody, {offsetOf("<D:propstat>", 3)}, reader);
    // One line for two responses: the href, status and description elements do not reach the hook.
    // The #TEXT entries are the white space around prop and status, which is still present when
    // the hook is called.
    EXPECT_EQ(RecordingResponse::seen,
              (std::vector<std::string>{"DAV:propstat: #TEXT DAV:prop #TEXT DAV:status #TEXT"}));
    ASSERT_EQ(reader->responses()->size(), 2u);
    // The response element it was made from still had its white space between children.
    EXPECT_TRUE(propFind((*reader->responses())[0])->propertyForKey(ZV_DAVXMLDisplayNameNodeName));
}

// The library's own classes read the same whatever the white space between elements.
TEST(DAVMultiStatusReaderTest, WhitespaceBetweenElementsChangesNothing) {
    std::string compact = kSplitBody;
    // Each pattern has to occur in the body, since replace() throws when given npos. White space
    // inside resourcetype is left alone because it is part of that property's value and would
    // change the summary.
    for (const char* blank : {"\n  <D:href>", "\n  <D:propstat>", "\n   <D:prop>", "\n    <D:displayname>"}) {
        const std::string from(blank);
        compact.replace(compact.find(from), from.size(), from.substr(from.find('<')));
    }
    // Makes sure something was removed, as otherwise the comparison below would set a body against
    // itself.
    ASSERT_NE(compact, kSplitBody);
    EXPECT_EQ(summary(*feedInPieces(compact, {})), summary(*feedInPieces(kSplitBody, {})));
}

// Complete responses are counted as they end; a body that then turns out malformed, or ends
// inside its document (a dropped connection, retried by the request), keeps none of them.
TEST(DAVMultiStatusReaderTest, BodiesThatDoNotParseKeepNoneOfTheirCompleteResponses) {
    // The tag "<D:response>" has 12 characters, so 15 ends the text after the "<D:" of the second
    // href. The first response and the error are complete by then.
    const std::string cut = kSplitBody.substr(0, offsetOf("<D:response><D:href>/two", 15));
    // The four bodies stop early, close a tag wrongly, contain a byte that is never valid in
    // UTF-8, and add a second root after a complete document. All begin with cut, so the first
    // chunk can be the same for each.
    for (const std::string& bad : {cut, cut + "</D:nope>", cut + "\xFF", kSplitBody + "<D:second-root/>"}) {
        SCOPED_TRACE(bad.substr(cut.size() - 10));
        auto reader = ZV_DAVMultiStatusBodyReader::propFindBodyReader();
        auto session = ZV_DAVSession::initWithScheme("http", "127.0.0.1", 80);
        auto request = ZV_DAVRequest::requestWithSessionPath(session, "PROPFIND", "/");
        reader->readResponseBody(*request, std::make_shared<const qk::Data>(qk::Data::fromString(cut)));
        // Only the finished response counts; the error element, though complete too, does not.
        EXPECT_EQ(reader->_parsedResponseCount(), 1u);
        // For the first case this chunk is empty. That is not the end of the body, which is
        // signalled by the null that follows.
        reader->readResponseBody(*request,
                                 std::make_shared<const qk::Data>(qk::Data::fromString(bad.substr(cut.size()))));
        reader->readResponseBody(*request, nullptr);
        EXPECT_TRUE(reader->responses()->empty());
        EXPECT_TRUE(reader->errors()->empty());
        // The count drops back from 1, so progress shown during the transfer does not outlive a
        // body that failed.
        EXPECT_EQ(reader->_parsedResponseCount(), 0u);
    }
}
