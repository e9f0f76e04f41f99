// The Depth 1 listing row: a PROPFIND of the common properties whose 207 body is parsed into
// one dictionary per member (property name -> text), the collection's own response left out.
// Each returns the member count, or -1 on failure.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "dav/DAVSession.h"

namespace qk::bench {

// The PROPFIND body every client of the row that sends its own body sends: a prop element
// with the session's common properties.
const std::string& listingBody();

// Ours. path: the collection's escaped path, with its trailing slash.
int64_t ourListing(const ZV_DAVSession::Ref& session, const std::string& path);

// libcurl (easy handle reused) with expat, namespaces resolved, one std::map per member.
int64_t curlListing(CURL* easy, const std::string& url);

}  // namespace qk::bench
