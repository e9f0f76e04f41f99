#include "support/XMLRPCServers.h"

#include <utility>
#include <vector>

namespace qk::test {

std::string XMLRPCServer::url(const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port) + path;
}

std::unique_ptr<XMLRPCServer> startPythonXMLRPCServer(const XMLRPCServerOptions& options,
                                                      PeerProcess::Outcome* outcome, std::string* why) {
    std::vector<std::string> arguments;
    if (options.allowNone) arguments.push_back("--allow-none");
    if (options.multicall) arguments.push_back("--multicall");
    if (options.gzip) arguments.push_back("--gzip");
    if (options.tls) arguments.push_back("--tls");
    auto process = startPythonPeer("xmlrpc_server.py", arguments, outcome, why);
    if (!process) return nullptr;
    auto server = std::make_unique<XMLRPCServer>();
    server->port = process->port();
    server->scheme = options.tls ? "https" : "http";
    if (options.tls) server->caFile = process->value("CA_FILE");
    server->process = std::move(process);
    return server;
}

}  // namespace qk::test
