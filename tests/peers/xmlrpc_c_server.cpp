// An XML-RPC server on xmlrpc-c's C++ library (its Abyss HTTP server), for the tests that send
// calls to a second, independent XML-RPC reader and writer. Run as
//   qk_xmlrpc_c_server serve FOLDER
// it listens on a free loopback port, serves /RPC2, writes Abyss's log into FOLDER, prints
// PORT=<port> and READY (tests/support/Peers.h) and serves until it is killed.
//
// Methods: echo(value, ...) answers its first argument unchanged (no argument: a fault);
// fault(code, text) answers the fault with that code and text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <xmlrpc-c/base.h>
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/registry.hpp>
#include <xmlrpc-c/server_abyss.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

class EchoMethod : public xmlrpc_c::method {
public:
    void execute(const xmlrpc_c::paramList& parameters, xmlrpc_c::value* result) override {
        if (parameters.size() < 1) throw xmlrpc_c::fault("echo needs an argument", xmlrpc_c::fault::CODE_TYPE);
        *result = parameters[0];
    }
};

class FaultMethod : public xmlrpc_c::method {
public:
    void execute(const xmlrpc_c::paramList& parameters, xmlrpc_c::value*) override {
        const int code = parameters.getInt(0);
        const std::string text = parameters.getString(1);
        parameters.verifyEnd(2);
        throw xmlrpc_c::fault(text, static_cast<xmlrpc_c::fault::code_t>(code));
    }
};

// A listening socket on 127.0.0.1 with a port the system picks; -1 on failure.
int listenOnLoopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "serve") != 0) {
        std::fprintf(stderr, "usage: %s serve FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[2];
    // The tests send and echo documents of several MiB (1 MiB of base64 data and more); the
    // library's default cap on a document is far below that.
    xmlrpc_limit_set(XMLRPC_XML_SIZE_LIMIT_ID, size_t(64) << 20);

    int port = 0;
    const int fd = listenOnLoopback(&port);
    if (fd < 0) {
        std::fprintf(stderr, "cannot listen on the loopback: %s\n", std::strerror(errno));
        return 1;
    }
    try {
        xmlrpc_c::registry registry;
        registry.addMethod("echo", xmlrpc_c::methodPtr(new EchoMethod));
        registry.addMethod("fault", xmlrpc_c::methodPtr(new FaultMethod));
        xmlrpc_c::serverAbyss server(xmlrpc_c::serverAbyss::constrOpt()
                                         .registryP(&registry)
                                         .socketFd(fd)
                                         .uriPath("/RPC2")
                                         .logFileName(folder + "/abyss.log")
                                         .keepaliveTimeout(30)
                                         .keepaliveMaxConn(1000)
                                         .timeout(60));
        std::printf("PORT=%d\nREADY\n", port);
        std::fflush(stdout);
        server.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "xmlrpc-c server failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
