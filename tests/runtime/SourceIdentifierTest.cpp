#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/QDBase64.h"
#include "runtime/QDMD5.h"
#include "runtime/SourceIdentifier.h"

namespace {

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

void expectIdentifierShape(const std::string& id) {
    ASSERT_EQ(id.size(), 24u) << id;
    EXPECT_EQ(id.substr(22), "==");
    for (size_t i = 0; i < 22; ++i) EXPECT_TRUE(isBase64Char(id[i])) << id;
}

TEST(SourceIdentifier, ShapeAndStability) {
    char first[32];
    char second[32];
    ASSERT_EQ(ZV_GetEncodedSourceID(first), 1);
    ASSERT_EQ(ZV_GetEncodedSourceID(second), 1);
    expectIdentifierShape(first);
    EXPECT_STREQ(first, second);
    const auto id = ZV__encodedSourceId();
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, first);
}

TEST(SourceIdentifier, DigestOfLoginAndHexAddress) {
    const uint8_t address[6] = {0x00, 0x1A, 0x2b, 0xC3, 0xd4, 0xFF};
    char id[32];
    ASSERT_EQ(ZV__encodedSourceIDFor("alice", address, id), 1);
    expectIdentifierShape(id);
    // The text digested is "login:twelve lowercase hex digits".
    const char* text = "alice:001a2bc3d4ff";
    uint8_t digest[16];
    ZV_QD_MD5(text, std::strlen(text), digest);
    char* expected = nullptr;
    ASSERT_EQ(ZV_QD_base64_encode(digest, 16, &expected), 24);
    EXPECT_STREQ(id, expected);
    std::free(expected);
}

TEST(SourceIdentifier, ChangesWithLoginNameAndAddress) {
    const uint8_t address[6] = {0, 0, 0, 0, 0, 0};
    const uint8_t other[6] = {0, 0, 0, 0, 0, 1};
    char a[32], b[32], c[32], again[32];
    ASSERT_EQ(ZV__encodedSourceIDFor("alice", address, a), 1);
    ASSERT_EQ(ZV__encodedSourceIDFor("bob", address, b), 1);
    ASSERT_EQ(ZV__encodedSourceIDFor("alice", other, c), 1);
    ASSERT_EQ(ZV__encodedSourceIDFor("alice", address, again), 1);
    EXPECT_STRNE(a, b);
    EXPECT_STRNE(a, c);
    EXPECT_STREQ(a, again);
}

TEST(SourceIdentifier, NoLoginNameFails) {
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    char id[32];
    std::memset(id, 'x', sizeof id);
    EXPECT_EQ(ZV__encodedSourceIDFor("", address, id), 0);
    EXPECT_EQ(id[0], '\0');
    std::memset(id, 'x', sizeof id);
    EXPECT_EQ(ZV__encodedSourceIDFor(nullptr, address, id), 0);
    EXPECT_EQ(id[0], '\0');
}

}  // namespace
