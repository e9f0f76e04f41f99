#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "runtime/AYAddress.h"

namespace {

TEST(AYAddress, TextForms) {
    struct Case {
        const char* text;
        const char* type;  // nullptr: no address
        const char* asString;
    } cases[] = {
        {"192.168.1.20", ZV_AYIPV4AddressType, "192.168.1.20"},
        {"0.0.0.0", ZV_AYIPV4AddressType, "0.0.0.0"},
        {"::1", ZV_AYIPV6AddressType, "::1"},
        {"2001:DB8:0:0:0:0:0:1", ZV_AYIPV6AddressType, "2001:db8::1"},
        {"::ffff:10.0.0.1", ZV_AYIPV6AddressType, "::ffff:10.0.0.1"},
        {"www.example.com", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"localhost", nullptr, nullptr},
        {"1.2.3", nullptr, nullptr},
        {"[::1]", nullptr, nullptr},
        {"1.2.3.4 ", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto address = ZV_AYAddress::addressWithString(c.text);
        if (c.type == nullptr) {
            EXPECT_EQ(address, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(address, nullptr) << c.text;
        EXPECT_EQ(address->type(), c.type);
        EXPECT_EQ(address->addressAsString(), c.asString);
        EXPECT_EQ(address->port(), 0);
    }
}

TEST(AYAddress, URLsBracketIPv6Hosts) {
    const auto v4 = ZV_AYAddress::addressWithString("10.1.2.3");
    ASSERT_NE(v4, nullptr);
    auto url = v4->URLToAddressWithScheme("http", 8080, std::string("/dav/x"));
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->absoluteString(), "http://10.1.2.3:8080/dav/x");
    url = v4->URLToAddressWithScheme("https", 443);
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->absoluteString(), "https://10.1.2.3/");

    const auto v6 = ZV_AYAddress::addressWithString("::1");
    ASSERT_NE(v6, nullptr);
    url = v6->URLToAddressWithScheme("http", 8080, std::string("/a"));
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->absoluteString(), "http://[::1]:8080/a");
    EXPECT_EQ(url->host(), "::1");
}

TEST(AYAddress, PortInHostOrder) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(8443);
    in.sin_addr.s_addr = htonl(0x7F000001);
    const auto address = ZV_AYAddress::addressWithData(qk::Data(&in, sizeof in));
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->port(), 8443);
    EXPECT_EQ(address->description(), "[IPV4Address 127.0.0.1 port 8443]");
    const auto url = address->URLToAddressWithScheme("https");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->absoluteString(), "https://127.0.0.1:8443/");
    const auto* v4 = dynamic_cast<const ZV_AYIPV4Address*>(address.get());
    ASSERT_NE(v4, nullptr);
    EXPECT_EQ(v4->_s_addr(), htonl(0x7F000001));  // as stored

    EXPECT_EQ(ZV_AYAddress::addressWithString("::1")->description(), "[IPV6Address ::1]");
}

TEST(AYAddress, SockAddrLengths) {
    struct Case {
        const char* text;
        socklen_t given;
        socklen_t copied;
    } cases[] = {
        {"10.0.0.1", 8, 8}, {"10.0.0.1", 64, 16}, {"10.0.0.1", 0, 0},
        {"::1", 8, 8},      {"::1", 64, 28},      {"::1", 28, 28},
    };
    for (const Case& c : cases) {
        const auto address = ZV_AYAddress::addressWithString(c.text);
        ASSERT_NE(address, nullptr);
        unsigned char buffer[64];
        std::memset(buffer, 0xEE, sizeof buffer);
        socklen_t length = c.given;
        address->getAddressAsSockAddr(reinterpret_cast<sockaddr*>(buffer), &length);
        EXPECT_EQ(length, c.copied) << c.text << " " << c.given;
        if (c.copied < sizeof buffer) {
            EXPECT_EQ(buffer[c.copied], 0xEE) << "wrote past the length";
        }
        const qk::DataRef data = address->addressAsData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->length(), std::string_view(c.text).find(':') == std::string_view::npos ? 16u : 28u);
        EXPECT_EQ(std::memcmp(buffer, data->bytes(), c.copied), 0);
    }
}

TEST(AYAddress, FromData) {
    const auto v6 = ZV_AYAddress::addressWithString("fe80::1");
    ASSERT_NE(v6, nullptr);
    const qk::DataRef data = v6->addressAsData();
    const auto back = ZV_AYAddress::addressWithData(*data);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->addressAsString(), "fe80::1");
    // Shorter than the family's address, or another family: nil.
    EXPECT_EQ(ZV_AYAddress::addressWithData(qk::Data(data->bytes(), 27)), nullptr);
    EXPECT_EQ(ZV_AYAddress::addressWithData(qk::Data()), nullptr);
    sockaddr_storage unix{};
    unix.ss_family = AF_UNIX;
    EXPECT_EQ(ZV_AYAddress::addressWithData(qk::Data(&unix, sizeof unix)), nullptr);

    const auto v4 = ZV_AYAddress::addressWithString("10.0.0.9");
    const qk::Array list = {qk::Value(v4->addressAsData()), qk::Value("not data"), qk::Value(data),
                            qk::Value(qk::Data("xx", 2))};
    const auto all = ZV_AYAddress::addressesFromDataAddresses(list);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->addressAsString(), "10.0.0.9");
    EXPECT_EQ(all[1]->addressAsString(), "fe80::1");
    const auto onlyV4 = ZV_AYAddress::IPV4AddressesFromDataAddresses(list);
    ASSERT_EQ(onlyV4.size(), 1u);
    EXPECT_EQ(onlyV4[0]->type(), ZV_AYIPV4AddressType);
}

TEST(AYAddress, FromSockets) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    const auto local = ZV_AYAddress::addressOfLocalFromSocket(listener);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->addressAsString(), "127.0.0.1");
    EXPECT_NE(local->port(), 0);

    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target{};
    socklen_t length = sizeof target;
    local->getAddressAsSockAddr(reinterpret_cast<sockaddr*>(&target), &length);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&target), length), 0);
    const auto peer = ZV_AYAddress::addressOfPeerFromSocket(client);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->port(), local->port());

    EXPECT_EQ(ZV_AYAddress::addressOfPeerFromSocket(listener), nullptr);  // not connected
    EXPECT_EQ(ZV_AYAddress::addressOfLocalFromSocket(-1), nullptr);
    close(client);
    close(listener);
}

TEST(AYAddress, CloneIsTheSameObject) {
    const auto address = ZV_AYAddress::addressWithString("10.0.0.1");
    EXPECT_EQ(address->clone(), address);
}

}  // namespace
