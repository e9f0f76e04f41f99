/*
 * Counts the members of a WebDAV collection in two ways, through the library's listing request and
 * through libcurl feeding expat. In the libcurl path the response bytes go from curl's write
 * callback straight into the parser, whose handlers gather one property map per member in a state
 * object that lives for a single call. The collection's own response is recognised by its
 * normalised path, so that path must be stored before the first byte arrives. The curl handle
 * belongs to the caller, and its method and headers are put back after the transfer.
 */
#include "bench/Listing.h"

#include <expat.h>

#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "dav/DAVStandardRequests.h"
#include "runtime/URLHelpers.h"
#include "QuindleKit/Value.h"
#include "QuindleKit/ZVTransaction.h"

namespace qk::bench {

namespace {

// The path part of an href (absolute URL or path), without a trailing slash, so that the
// collection's own response is recognised however the server writes it.
std::string_view comparablePath(std::string_view href) {
    while (!href.empty() && (href.front() == ' ' || href.front() == '\t' || href.front() == '\n' || href.front() == '\r'))
        href.remove_prefix(1);
    while (!href.empty() && (href.back() == ' ' || href.back() == '\t' || href.back() == '\n' || href.back() == '\r'))
        href.remove_suffix(1);
    if (auto scheme = href.find("://"); scheme != std::string_view::npos) {
        // The search starts past the three characters of "://", so that it finds the start of the
        // path and not the scheme's own slashes. A URL with a host alone compares as the root.
        auto slash = href.find('/', scheme + 3);
        href = slash == std::string_view::npos ? std::string_view("/") : href.substr(slash);
    }
    while (href.size() > 1 && href.back() == '/') href.remove_suffix(1);
    // The view points into the caller's characters and must not outlive them. "/dav/list/" comes
    // back as "/dav/list", while "/" stays as it is.
    return href;
}

}  // namespace

const std::string& listingBody() {
    // Built once on first use and never freed, so a transfer that only borrows the characters can
    // rely on them.
    static const auto* body = [] {
        std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:propfind xmlns:D=\"DAV:\"><D:prop>";
        for (const auto& name : ZV_DAVSession::ZV__commonProperties())
            xml += "<D:" + name.substr(4) + "/>";  // each name is "DAV:" and the local name
        xml += "</D:prop></D:propfind>\n";
        return new std::string(xml);
    }();
    return *body;
}

// The listing of the library: the standard listing request, which turns every member into its
// information dictionary.
int64_t ourListing(const ZV_DAVSession::Ref& session, const std::string& path) {
    auto request = ZV_DAVListMembers::listMembersRequestWithSession(session, ZV_stringByURLUnquoting(path), false);
    if (!request) return -1;
    auto transaction = ZV_ZVTransaction::_transactionWithRequest(request, true, {});
    transaction->_dispatch();
    const std::optional<qk::Array> members = request->members();
    // An unsuccessful transaction and an absent array both give -1; an empty collection gives 0.
    if (!transaction->isSuccessful() || !members) return -1;
    return static_cast<int64_t>(members->size());
}

namespace {

// expat handlers that build what ourListing builds: per DAV:response its href and the
// properties of its 200 propstat.
struct ListingParse {
    std::string self;
    std::vector<std::map<std::string, std::string>> members;
    // A propstat's values wait in pending until its end tag, when its status decides whether they
    // join properties.
    std::map<std::string, std::string> properties, pending;
    std::string href, status, text;
    // The root element has depth 1, and -1 marks a response or prop that is not open.
    int depth = 0, responseDepth = -1, propDepth = -1;
    bool failed = false;

    static void start(void* user, const char* name, const char**) {
        auto* p = static_cast<ListingParse*>(user);
        ++p->depth;
        std::string_view n(name);
        // The parser joins namespace and local name with a space, hence "DAV: response" for the
        // name response in the namespace "DAV:".
        if (n == "DAV: response") {
            p->responseDepth = p->depth;
            p->href.clear();
            p->properties.clear();
        } else if (n == "DAV: propstat") {
            p->pending.clear();
            p->status.clear();
        } else if (n == "DAV: prop") {
            p->propDepth = p->depth;
        }
        p->text.clear();
    }
    static void end(void* user, const char* name) {
        auto* p = static_cast<ListingParse*>(user);
        std::string_view n(name);
        // Only direct children of prop become properties. With prop at depth 4, getetag ends at
        // depth 5 and is stored; an element nested in resourcetype ends at 6 and is not.
        if (p->propDepth >= 0 && p->depth == p->propDepth + 1) {
            std::string key(n);
            if (auto space = key.find(' '); space != std::string::npos) key.erase(space, 1);
            p->pending[key] = p->text;
        } else if (n == "DAV: prop") {
            p->propDepth = -1;
        } else if (n == "DAV: href" && p->depth == p->responseDepth + 1) {
            // The depth test keeps an href nested deeper, such as one inside a property, from
            // replacing the member's own.
            p->href = p->text;
        } else if (n == "DAV: status") {
            p->status = p->text;
        } else if (n == "DAV: propstat") {
            // In "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 are the
            // code.
            auto space = p->status.find(' ');
            if (space != std::string::npos && p->status.compare(space + 1, 3, "200") == 0)
                for (auto& [key, value] : p->pending) p->properties[key] = value;
        } else if (n == "DAV: response") {
            if (comparablePath(p->href) != p->self) p->members.push_back(std::move(p->properties));
            p->responseDepth = -1;
        }
        p->text.clear();
        --p->depth;
    }
    static void characters(void* user, const char* bytes, int length) {
        // expat may deliver one run of text in several pieces, so they are appended until the next
        // tag clears the buffer.
        static_cast<ListingParse*>(user)->text.append(bytes, static_cast<size_t>(length));
    }
};

struct ExpatFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

size_t feedParser(char* data, size_t size, size_t count, void* user) {
    auto parser = static_cast<XML_Parser>(user);
    size_t length = size * count;
    // Parsed as it arrives, as a streaming host would.
    if (XML_Parse(parser, data, static_cast<int>(length), 0) != XML_STATUS_OK) return 0;
    // Any count other than the one received makes libcurl stop with a write error, which is how a
    // parse error ends the transfer.
    return length;
}

}  // namespace

int64_t curlListing(CURL* easy, const std::string& url) {
    std::unique_ptr<XML_ParserStruct, ExpatFree> parser(XML_ParserCreateNS(nullptr, ' '));
    ListingParse parse;
    auto pathStart = url.find('/', url.find("://") + 3);
    parse.self = std::string(comparablePath(pathStart == std::string::npos ? "/" : url.substr(pathStart)));
    XML_SetUserData(parser.get(), &parse);
    XML_SetElementHandler(parser.get(), &ListingParse::start, &ListingParse::end);
    XML_SetCharacterDataHandler(parser.get(), &ListingParse::characters);

    curl_slist* headers = curl_slist_append(nullptr, "Depth: 1");
    headers = curl_slist_append(headers, "Content-Type: application/xml; charset=utf-8");
    // libcurl keeps only the pointer to the list, so the list must stay alive until the transfer
    // is over.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(headers, curl_slist_free_all);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PROPFIND");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // libcurl does not copy these bytes either; the static body outlives the request.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, listingBody().c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(listingBody().size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &feedParser);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, parser.get());
    CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // Back to a plain GET handle for whoever uses it next.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (code != CURLE_OK || status != 207) return -1;
    // The closing call tells expat that the input is complete, so a document cut off midway fails
    // here instead of giving a short count.
    if (XML_Parse(parser.get(), nullptr, 0, 1) != XML_STATUS_OK) return -1;
    return static_cast<int64_t>(parse.members.size());
}

}  // namespace qk::bench
