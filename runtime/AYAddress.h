// Immutable numeric IPv4 or IPv6 socket addresses. The session keeps one for a host written
// as a numeric address, so that its URLs write an IPv6 host in brackets.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>

#include "QuindleKit/Data.h"
#include "QuindleKit/Object.h"
#include "QuindleKit/URL.h"
#include "QuindleKit/Value.h"

extern const char* const ZV_AYIPV4AddressType;  // "IPV4Address"
extern const char* const ZV_AYIPV6AddressType;  // "IPV6Address"

class ZV_AYAddress : public qk::Object {
public:
    using Ref = std::shared_ptr<const ZV_AYAddress>;

    // A dotted IPv4 text, else an IPv6 text, with port 0; nullptr for anything else (host
    // names, empty text).
    static Ref addressWithString(std::string_view text);
    // The data holds a socket address; nullptr when it is shorter than its family's address
    // or of another family.
    static Ref addressWithData(const qk::Data& data);
    static Ref addressOfPeerFromSocket(int socket);
    static Ref addressOfLocalFromSocket(int socket);
    // One address per data element that parses, in order.
    static std::vector<Ref> addressesFromDataAddresses(const qk::Array& dataAddresses);
    static std::vector<Ref> IPV4AddressesFromDataAddresses(const qk::Array& dataAddresses);
    static Ref _createAddressFromSockaddrBuffer(const sockaddr* address, size_t length);

    virtual std::optional<std::string> type() const { return std::nullopt; }
    virtual std::optional<std::string> addressAsString() const { return std::nullopt; }
    virtual qk::DataRef addressAsData() const { return nullptr; }
    // The port in host byte order.
    virtual uint16_t port() const { return 0; }
    // Copies at most *length bytes of the socket address and sets *length to the bytes copied.
    virtual void getAddressAsSockAddr(sockaddr* address, socklen_t* length) const;
    virtual std::shared_ptr<qk::URL> URLToAddressWithScheme(std::string_view scheme, uint32_t port,
                                                            const std::optional<std::string>& uri) const;
    std::shared_ptr<qk::URL> URLToAddressWithScheme(std::string_view scheme, uint32_t port) const {
        return URLToAddressWithScheme(scheme, port, std::nullopt);
    }
    // The address's own port, no URI.
    std::shared_ptr<qk::URL> URLToAddressWithScheme(std::string_view scheme) const {
        return URLToAddressWithScheme(scheme, port(), std::nullopt);
    }
    virtual void dumpInternal() const {}
    // Immutable: a copy is the same object.
    Ref clone() const { return std::static_pointer_cast<const ZV_AYAddress>(shared_from_this()); }

    std::string className() const override { return "AYAddress"; }
    // "[type text port N]", or "[type text]" for port 0.
    std::string description() const override;

protected:
    ZV_AYAddress() = default;
    // The host text as a URL writes it.
    virtual std::optional<std::string> hostForURL() const { return addressAsString(); }
    // The stored socket address and its size (nullptr, 0 for the abstract class).
    virtual const void* storage(size_t* size) const {
        *size = 0;
        return nullptr;
    }
};

class ZV_AYIPV4Address final : public ZV_AYAddress {
public:
    explicit ZV_AYIPV4Address(const sockaddr_in& address) : _saddr(address) {}

    std::optional<std::string> type() const override { return std::string(ZV_AYIPV4AddressType); }
    std::optional<std::string> addressAsString() const override;
    qk::DataRef addressAsData() const override;
    uint16_t port() const override { return ntohs(_saddr.sin_port); }
    // The 32-bit address as stored (network byte order).
    uint32_t _s_addr() const { return _saddr.sin_addr.s_addr; }
    std::string className() const override { return "AYIPV4Address"; }

protected:
    const void* storage(size_t* size) const override {
        *size = sizeof _saddr;
        return &_saddr;
    }

private:
    sockaddr_in _saddr;
};

class ZV_AYIPV6Address final : public ZV_AYAddress {
public:
    explicit ZV_AYIPV6Address(const sockaddr_in6& address) : _saddr(address) {}

    std::optional<std::string> type() const override { return std::string(ZV_AYIPV6AddressType); }
    std::optional<std::string> addressAsString() const override;
    qk::DataRef addressAsData() const override;
    uint16_t port() const override { return ntohs(_saddr.sin6_port); }
    std::string className() const override { return "AYIPV6Address"; }

protected:
    std::optional<std::string> hostForURL() const override;
    const void* storage(size_t* size) const override {
        *size = sizeof _saddr;
        return &_saddr;
    }

private:
    sockaddr_in6 _saddr;
};
