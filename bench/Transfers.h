// One transfer each way through each client the suite compares: our HTTP stream on this
// thread's run loop, a full WebDAV request in a synchronous transaction, libcurl's easy
// interface and the curl command. Each returns the body bytes moved, or -1 on failure.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QuindleKit/Data.h"
#include "dav/DAVSession.h"

namespace qk::bench {

// Ours, lowest layer: one HTTPStream, read into sink (appended) as bytes arrive.
int64_t streamGet(const std::string& url, std::string& sink);
int64_t streamPut(const std::string& url, const std::vector<uint8_t>& body);

// Ours, full stack: a ZV_DAVRequest in a synchronous ZV_ZVTransaction on the session. The GET
// keeps the body in the request's data reader; bodyOut (if given) gets the transaction's
// result data.
int64_t transactionGet(const ZV_DAVSession::Ref& session, const std::string& path, qk::DataRef* bodyOut = nullptr);
int64_t transactionPut(const ZV_DAVSession::Ref& session, const std::string& path, const qk::DataRef& body);

// Peer: libcurl's easy interface on a handle the caller reuses (its connection stays open).
int64_t curlGet(CURL* easy, const std::string& url, std::string& sink);
int64_t curlPut(CURL* easy, const std::string& url, const std::vector<uint8_t>& body);

// Peer: the curl command; 0 when it exited successfully. discardOutput sends its standard
// output to /dev/null.
int runCurlCommand(const std::vector<std::string>& args, bool discardOutput = false);

}  // namespace qk::bench
