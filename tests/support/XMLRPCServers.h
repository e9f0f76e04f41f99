// The XML-RPC server of the tests (tests/peers/xmlrpc_server.py, Python's xmlrpc.server) on a
// free loopback port, started for one test and stopped with its object:
//
//     std::unique_ptr<qk::test::XMLRPCServer> server;
//     QK_START_PEER(server, qk::test::xmlrpcServerStarter({.tls = true, .gzip = true}));
//     ... server->url("/RPC2"), server->caFile ...
//
// Methods: echo(value, ...) answers its first argument unchanged; fault(code, text) answers
// that fault; sleep(seconds) answers true after sleeping; lastHeaders() answers the header
// fields of the latest request that was not a lastHeaders call, as the server received them:
// an array of [name, value] arrays in order. Paths the server answers itself: /status/404
// (404 text/html), /fault500 (500 text/xml fault 500 "internal"), /text (200 text/plain, a
// reply of the string "plain" without an XML declaration), /html (200 text/html, not XML),
// /binary (200 application/octet-stream), /stall (never answers). Every other path is the
// XML-RPC dispatcher.
#pragma once

#include <memory>
#include <string>

#include "support/Peers.h"

namespace qk::test {

struct XMLRPCServerOptions {
    bool allowNone = false;  // nil values read and written
    bool multicall = false;  // system.multicall served
    bool gzip = false;       // replies gzipped when the client offers Accept-Encoding: gzip
    bool tls = false;        // https with a certificate authority made for the run
};

struct XMLRPCServer {
    int port = 0;
    std::string scheme;  // "http" or "https"
    std::string caFile;  // https only: the PEM file of the run's certificate authority
    std::unique_ptr<PeerProcess> process;  // stops the server when the XMLRPCServer goes

    // "<scheme>://127.0.0.1:<port>" followed by the path ("/RPC2").
    std::string url(const std::string& path = "/RPC2") const;
};

std::unique_ptr<XMLRPCServer> startPythonXMLRPCServer(const XMLRPCServerOptions& options,
                                                      PeerProcess::Outcome* outcome, std::string* why);

struct XMLRPCServerStarter {
    XMLRPCServerOptions options;
    std::unique_ptr<XMLRPCServer> operator()(PeerProcess::Outcome* outcome, std::string* why) const {
        return startPythonXMLRPCServer(options, outcome, why);
    }
};
// QK_START_PEER(server, xmlrpcServerStarter(options)) with a std::unique_ptr<XMLRPCServer>.
inline XMLRPCServerStarter xmlrpcServerStarter(XMLRPCServerOptions options = {}) {
    return XMLRPCServerStarter{options};
}

}  // namespace qk::test
