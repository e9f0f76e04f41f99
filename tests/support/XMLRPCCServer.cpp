#include "support/XMLRPCCServer.h"

#include <unistd.h>

namespace qk::test {

std::unique_ptr<PeerProcess> startXMLRPCCServer(PeerProcess::Outcome* outcome, std::string* why) {
    const std::string program = QK_XMLRPC_C_SERVER;
    if (program.empty() || access(program.c_str(), X_OK) != 0) {
        *outcome = PeerProcess::Outcome::NotInstalled;
        *why = program.empty() ? "xmlrpc-c's C++ library (libxmlrpc-c++8-dev) was not found when the tests were "
                                 "configured, so its server was not built"
                               : "the xmlrpc-c server " + program + " is missing";
        return nullptr;
    }
    // The temporary folder goes after "serve" (PeerProcess::start).
    return PeerProcess::start("xmlrpc-c server", {program, "serve"}, outcome, why);
}

std::string xmlrpcCServerURL(const PeerProcess& server) {
    return "http://127.0.0.1:" + std::to_string(server.port()) + "/RPC2";
}

}  // namespace qk::test
