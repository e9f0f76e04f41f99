// The xmlrpc-c peer: tests/peers/xmlrpc_c_server.cpp, an XML-RPC server on xmlrpc-c's C++ library,
// built with the tests when the library is installed (libxmlrpc-c++8-dev). It listens on a free
// loopback port and serves the path /RPC2 with two methods:
//   echo(value, ...)  -> its first argument, as xmlrpc-c read it and writes it again
//   fault(code, text) -> the fault with that code and text
// Without the library the peer counts as not installed: QK_START_PEER skips the test, or fails
// it under QK_REQUIRE_PEERS=1.
#pragma once

#include <memory>
#include <string>

#include "support/Peers.h"

namespace qk::test {

// Starts the server: PORT.
std::unique_ptr<PeerProcess> startXMLRPCCServer(PeerProcess::Outcome* outcome, std::string* why);

// "http://127.0.0.1:PORT/RPC2" of a started server.
std::string xmlrpcCServerURL(const PeerProcess& server);

}  // namespace qk::test
