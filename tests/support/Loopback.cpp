/*
 * Finds loopback endpoints by asking the operating system, so no port number or host name is fixed
 * in the tests.
 */
#include "support/Loopback.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Files.h"

namespace qk::test {

// Port 0 in the zeroed address lets the kernel choose a free port, which getsockname reads back.
// The socket never listens.
int closedLoopbackPort() {
    qk::FileDescriptor socketFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socketFd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(socketFd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

std::string proxiedLoopbackName() {
    char name[256] = {};
    // The last byte stays zero, because gethostname may leave a truncated name unterminated.
    if (gethostname(name, sizeof name - 1) != 0 || std::string(name).empty()) return "";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &result) != 0 || !result) return "";
    const bool loopback = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    freeaddrinfo(result);
    return loopback && std::string(name) != "localhost" ? name : "";
}

}  // namespace qk::test
