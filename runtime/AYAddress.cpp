#include "runtime/AYAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "runtime/URLHelpers.h"

const char* const ZV_AYIPV4AddressType = "IPV4Address";
const char* const ZV_AYIPV6AddressType = "IPV6Address";

ZV_AYAddress::Ref ZV_AYAddress::addressWithString(std::string_view text) {
    const std::string s(text);
    sockaddr_in v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return std::make_shared<const ZV_AYIPV4Address>(v4);
    }
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, s.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        return std::make_shared<const ZV_AYIPV6Address>(v6);
    }
    return nullptr;
}

ZV_AYAddress::Ref ZV_AYAddress::_createAddressFromSockaddrBuffer(const sockaddr* address, size_t length) {
    if (address == nullptr || length < sizeof(sa_family_t)) return nullptr;
    sa_family_t family;
    std::memcpy(&family, reinterpret_cast<const char*>(address) + offsetof(sockaddr, sa_family), sizeof family);
    if (family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in v4;
        std::memcpy(&v4, address, sizeof v4);
        return std::make_shared<const ZV_AYIPV4Address>(v4);
    }
    if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        return std::make_shared<const ZV_AYIPV6Address>(v6);
    }
    return nullptr;
}

ZV_AYAddress::Ref ZV_AYAddress::addressWithData(const qk::Data& data) {
    return _createAddressFromSockaddrBuffer(reinterpret_cast<const sockaddr*>(data.bytes()),
                                            static_cast<size_t>(data.length()));
}

ZV_AYAddress::Ref ZV_AYAddress::addressOfPeerFromSocket(int socket) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return nullptr;
    return _createAddressFromSockaddrBuffer(reinterpret_cast<const sockaddr*>(&storage), length);
}

ZV_AYAddress::Ref ZV_AYAddress::addressOfLocalFromSocket(int socket) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return nullptr;
    return _createAddressFromSockaddrBuffer(reinterpret_cast<const sockaddr*>(&storage), length);
}

std::vector<ZV_AYAddress::Ref> ZV_AYAddress::addressesFromDataAddresses(const qk::Array& dataAddresses) {
    std::vector<Ref> result;
    for (const qk::Value& value : dataAddresses) {
        const qk::Data* data = value.dataIf();
        if (data == nullptr) continue;
        if (Ref address = addressWithData(*data)) result.push_back(std::move(address));
    }
    return result;
}

std::vector<ZV_AYAddress::Ref> ZV_AYAddress::IPV4AddressesFromDataAddresses(const qk::Array& dataAddresses) {
    std::vector<Ref> result = addressesFromDataAddresses(dataAddresses);
    std::erase_if(result, [](const Ref& a) { return dynamic_cast<const ZV_AYIPV4Address*>(a.get()) == nullptr; });
    return result;
}

void ZV_AYAddress::getAddressAsSockAddr(sockaddr* address, socklen_t* length) const {
    if (length == nullptr) return;
    size_t size = 0;
    const void* bytes = storage(&size);
    const size_t copied = std::min<size_t>(size, *length);
    if (address != nullptr && copied > 0) std::memcpy(address, bytes, copied);
    *length = static_cast<socklen_t>(address != nullptr ? copied : 0);
}

std::shared_ptr<qk::URL> ZV_AYAddress::URLToAddressWithScheme(std::string_view scheme, uint32_t port,
                                                              const std::optional<std::string>& uri) const {
    const std::optional<std::string> host = hostForURL();
    if (!host) return nullptr;
    return ZV_URLWithScheme(scheme, *host, port, uri);
}

std::string ZV_AYAddress::description() const {
    const std::string kind = type().value_or("(null)");
    const std::string text = addressAsString().value_or("(null)");
    if (port() != 0) return "[" + kind + " " + text + " port " + std::to_string(port()) + "]";
    return "[" + kind + " " + text + "]";
}

std::optional<std::string> ZV_AYIPV4Address::addressAsString() const {
    char buffer[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &_saddr.sin_addr, buffer, sizeof buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

qk::DataRef ZV_AYIPV4Address::addressAsData() const { return std::make_shared<const qk::Data>(&_saddr, sizeof _saddr); }

std::optional<std::string> ZV_AYIPV6Address::addressAsString() const {
    char buffer[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, &_saddr.sin6_addr, buffer, sizeof buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

qk::DataRef ZV_AYIPV6Address::addressAsData() const { return std::make_shared<const qk::Data>(&_saddr, sizeof _saddr); }

std::optional<std::string> ZV_AYIPV6Address::hostForURL() const {
    const std::optional<std::string> text = addressAsString();
    if (!text) return std::nullopt;
    return "[" + *text + "]";
}
