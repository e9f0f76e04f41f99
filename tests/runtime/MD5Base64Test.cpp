#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/QDBase64.h"
#include "runtime/QDMD5.h"

namespace {

std::string hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

struct MD5Case {
    const char* input;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const MD5Case kRFC1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5, RFC1321Suite) {
    for (const MD5Case& c : kRFC1321) {
        uint8_t digest[16];
        ZV_QD_MD5(c.input, std::strlen(c.input), digest);
        EXPECT_EQ(hex(digest, 16), c.digest) << '"' << c.input << '"';
    }
}

TEST(MD5, UpdateInPiecesOfEverySize) {
    // Splitting the input at every point (block boundaries included) gives the same digest.
    const std::string text(200, 'q');
    uint8_t whole[16];
    ZV_QD_MD5(text.data(), text.size(), whole);
    for (size_t split = 0; split <= text.size(); ++split) {
        ZV_QD_MD5_CTX context;
        ZV_QD_MD5Init(&context);
        ZV_QD_MD5Update(&context, text.data(), split);
        ZV_QD_MD5Update(&context, text.data() + split, text.size() - split);
        uint8_t digest[16];
        ZV_QD_MD5Final(digest, &context);
        ASSERT_EQ(hex(digest, 16), hex(whole, 16)) << "split " << split;
    }
}

TEST(MD5, MillionAs) {
    // A classic long vector: one million "a" in chunks of 1000.
    const std::string chunk(1000, 'a');
    ZV_QD_MD5_CTX context;
    ZV_QD_MD5Init(&context);
    for (int i = 0; i < 1000; ++i) ZV_QD_MD5Update(&context, chunk.data(), chunk.size());
    uint8_t digest[16];
    ZV_QD_MD5Final(digest, &context);
    EXPECT_EQ(hex(digest, 16), "7707d6ae4e027c70eea2a935c2296f21");
}

std::string encode(std::string_view in) {
    char* out = nullptr;
    const int64_t n = ZV_QD_base64_encode(in.data(), in.size(), &out);
    EXPECT_GE(n, 0);
    std::string text = out ? out : "";
    EXPECT_EQ(static_cast<size_t>(n), text.size());
    std::free(out);
    return text;
}

// RFC 4648 section 10.
const std::pair<const char*, const char*> kRFC4648[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, RFC4648Vectors) {
    for (const auto& [plain, coded] : kRFC4648) {
        EXPECT_EQ(encode(plain), coded);
        uint8_t buffer[16];
        EXPECT_EQ(ZV_QD_base64_decode(coded, nullptr, 0), int64_t(std::strlen(plain))) << coded;
        const int64_t n = ZV_QD_base64_decode(coded, buffer, sizeof buffer);
        ASSERT_EQ(n, int64_t(std::strlen(plain))) << coded;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(n)), plain);
    }
}

TEST(Base64, AllByteValuesRoundTrip) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    const std::string coded = encode(all);
    EXPECT_EQ(coded.substr(coded.size() - 12), "+fr7/P3+/w==");  // digits 62 and 63 are "+" and "/"
    std::string back(256, '\0');
    EXPECT_EQ(ZV_QD_base64_decode(coded.c_str(), reinterpret_cast<uint8_t*>(back.data()), back.size()), 256);
    EXPECT_EQ(back, all);
}

TEST(Base64, StrictDecoding) {
    struct Case {
        const char* text;
        int64_t result;  // with a target of 16 bytes
    } cases[] = {
        {"Zm9v YmFy", 6},     // blanks are skipped
        {" Zm\n9v\t", 3},
        {"Zg== \n", 1},       // only white space after the padding
        {"Zg", -1},           // ends inside a quantum
        {"Zm9", -1},
        {"Zg=", -1},          // "xx=" needs its second "="
        {"Zg= =", 1},         // white space between the two "=" is skipped
        {"Zg==Zg==", -1},     // text after the padding
        {"=Zg=", -1},         // padding in the first place
        {"Z===", -1},         // padding in the second place
        {"Zm9v=", -1},
        {"Zm9*", -1},         // outside the alphabet
        {"Zm9v-_", -1},       // the URL-safe alphabet is not this one
        {"Zh==", -1},         // leftover bits not zero
        {"Zm9=", -1},
        {"", 0},
    };
    for (const Case& c : cases) {
        uint8_t buffer[16];
        EXPECT_EQ(ZV_QD_base64_decode(c.text, buffer, sizeof buffer), c.result) << '"' << c.text << '"';
    }
    EXPECT_EQ(ZV_QD_base64_decode(nullptr, nullptr, 0), -1);
}

TEST(Base64, TargetSizeIsExact) {
    uint8_t buffer[6];
    EXPECT_EQ(ZV_QD_base64_decode("Zm9vYmFy", buffer, 6), 6);  // exactly enough
    EXPECT_EQ(ZV_QD_base64_decode("Zm9vYmFy", buffer, 5), -1);
    EXPECT_EQ(ZV_QD_base64_decode("Zg==", buffer, 1), 1);
    EXPECT_EQ(ZV_QD_base64_decode("Zg==", buffer, 0), -1);
    // Without a target the leftover bits are not checked; only the length is computed.
    EXPECT_EQ(ZV_QD_base64_decode("Zh==", nullptr, 0), 1);
}

TEST(Base64, EncodeSizes) {
    EXPECT_EQ(encode("abc"), "YWJj");
    EXPECT_EQ(encode("ab"), "YWI=");
}

TEST(Base64, EncodeAsBase64) {
    char out[16];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(ZV_EncodeAsBase64("", out), 0);
    EXPECT_EQ(out[0], 'x');  // untouched
    EXPECT_EQ(ZV_EncodeAsBase64(nullptr, out), 0);
    EXPECT_EQ(ZV_EncodeAsBase64("user", nullptr), 0);
    // The Basic authorization value of RFC 7617.
    char basic[4 * 7 + 1];  // 19 bytes
    ASSERT_EQ(ZV_EncodeAsBase64("Aladdin:open sesame", basic), 1);
    EXPECT_STREQ(basic, "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // 4 * ceil(n / 3) + 1 bytes are enough: 3 bytes in 5.
    char tight[5];
    ASSERT_EQ(ZV_EncodeAsBase64("foo", tight), 1);
    EXPECT_STREQ(tight, "Zm9v");
}

}  // namespace
