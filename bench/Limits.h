// The limits the transfer rows are measured against: clients that do only what the job needs
// over a raw socket, so that the gap to them is what a full HTTP stack costs. Each returns the
// body bytes moved (the sum over all requests for the sequence), or -1 on failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qk::bench {

// "TCP-to-file": one plain HTTP/1.1 GET on 127.0.0.1:port; the head is read for its status and
// length only, then the body goes from the socket into the file in large chunks.
int64_t rawGetToFile(uint16_t port, const std::string& path, const std::string& file);

// "Minimal C client": the paths fetched one after the other on one keep-alive connection,
// bodies into one reused buffer.
int64_t rawKeepAliveGets(uint16_t port, const std::vector<std::string>& paths);

// "TLS ceiling": one TLS connection (OpenSSL, peer verified against the CA file) carrying one
// GET whose body goes into the file in large chunks.
int64_t tlsGetToFile(uint16_t port, const std::string& path, const std::string& caFile, const std::string& file);

// The size of the file writes of the clients written here (and libcurl's receive buffer):
// large, yet small enough that the socket keeps flowing while a chunk goes to the file (1 MiB
// chunks measured slower on loopback).
inline constexpr size_t kFileChunk = 256u << 10;

}  // namespace qk::bench
