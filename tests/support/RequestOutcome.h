// Small helpers of the request tests: running a request, reading its outcome, and the bytes
// it left on disk.
#pragma once

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dav/DAVRequest.h"
#include "QuindleKit/Data.h"
#include "platform/Files.h"
#include "QuindleKit/AYError.h"

namespace qk::test {

// "domain code" of an error, or "none".
inline std::string errorText(const ZV_AYErrorRef& error) {
    return error ? error->domain() + " " + std::to_string(error->code()) : std::string("none");
}

// The request's outcome as a "DAVErrorDomain" code: 0 for success, -1 for an error of another
// domain (a transport failure: never what a case expects), -2 for no request.
inline int32_t codeOf(const ZV_DAVRequestRef& request) {
    if (!request) return -2;
    const auto error = request->error();
    if (!error) return 0;
    return error->domain() == ZV_DAVErrorDomain ? error->code() : -1;
}

inline qk::DataRef dataOf(const std::string& text) {
    return std::make_shared<const qk::Data>(qk::Data::fromString(text));
}

// Dispatches the request on this thread (a missing request fails the test).
template <class Request>
std::shared_ptr<Request> run(std::shared_ptr<Request> request) {
    EXPECT_NE(request, nullptr);
    if (request) request->dispatch();
    return request;
}

// A response header by name, in any letter case.
inline std::optional<std::string> responseHeader(const ZV_DAVRequestRef& request, const char* name) {
    for (const auto& [key, value] : request->responseHeaders())
        if (strcasecmp(key.c_str(), name) == 0 && value.stringIf()) return *value.stringIf();
    return std::nullopt;
}

// The bytes of a file on disk at an offset (pread: the file may be sparse and huge).
inline std::string bytesAt(const std::string& path, uint64_t offset, size_t length) {
    qk::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return "(cannot open)";
    std::string out(length, '\0');
    const ssize_t n = ::pread(fd.get(), out.data(), length, static_cast<off_t>(offset));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

}  // namespace qk::test
