// The utility functions: gzip framing (checked against Python's gzip module), SHA-1, XML
// escaping, entity decoding, GUIDs, directories and the PROPPATCH tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "runtime/ZVUtilities.h"
#include "support/TempFiles.h"

using qk::test::readFile;
using qk::test::writeFile;

namespace {

std::string hex(const qk::Data& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint64_t i = 0; i < d.length(); ++i) {
        out += digits[d.bytes()[i] >> 4];
        out += digits[d.bytes()[i] & 15];
    }
    return out;
}

bool havePython() { return std::system("python3 -c pass >/dev/null 2>&1") == 0; }

// Runs a Python snippet (the arguments are file paths made by the test); true on exit 0.
bool runPython(const std::string& code, const std::string& arg1, const std::string& arg2) {
    std::string cmd = "python3 -c '" + code + "' '" + arg1 + "' '" + arg2 + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    char buf[256];
    std::string output;
    while (fgets(buf, sizeof buf, p)) output += buf;
    int rc = pclose(p);
    if (rc != 0) ADD_FAILURE() << output;
    return rc == 0;
}

qk::Data randomishData(size_t n) {
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i % 251 < 120 ? 'a' + i % 7 : rng());
    return qk::Data(std::move(bytes));
}

// Captures log lines for the lifetime of the object.
struct LogCapture {
    std::mutex m;
    std::vector<std::string> lines;
    qk::LogSink previous;
    LogCapture() {
        previous = qk::setLogSink([this](qk::LogPriority, const std::string& line) {
            std::lock_guard<std::mutex> g(m);
            lines.push_back(line);
        });
    }
    ~LogCapture() { qk::setLogSink(previous); }
    bool contains(const std::string& text) {
        std::lock_guard<std::mutex> g(m);
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// --- gzip -----------------------------------------------------------------------------------

TEST(Gzip, EmptyInputGoldenBytes) {
    auto gz = ZV_ZVUtilities::_gzipData(qk::Data());
    ASSERT_TRUE(gz);
    // Fixed header, an empty final deflate block, CRC-32 0 and length 0.
    EXPECT_EQ(hex(*gz), "1f8b0800000000000003" "0300" "00000000" "00000000");
    auto back = ZV_ZVUtilities::_gunzipData(*gz);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->empty());
}

TEST(Gzip, TrailerHoldsCRCAndLength) {
    auto gz = ZV_ZVUtilities::_gzipData(qk::Data::fromString("hello"));
    ASSERT_TRUE(gz);
    std::string h = hex(*gz);
    // CRC-32 of "hello" is 0x3610a686, little-endian; length 5.
    EXPECT_EQ(h.substr(h.size() - 16), "86a61036" "05000000");
}

TEST(Gzip, RoundTrip) {
    for (size_t n : {size_t(1), size_t(4095), size_t(4096), size_t(70000), size_t(3) << 20}) {
        qk::Data in = randomishData(n);
        auto gz = ZV_ZVUtilities::_gzipData(in);
        ASSERT_TRUE(gz);
        auto back = ZV_ZVUtilities::_gunzipData(*gz);
        ASSERT_TRUE(back) << n;
        EXPECT_TRUE(*back == in) << n;
    }
}

TEST(Gzip, PythonReadsOurOutputAndWeReadPythons) {
    if (!havePython()) GTEST_SKIP() << "python3 is not installed; the cross-check with its gzip module is skipped";
    qk::test::TempFolder dir("qk-xml-test");
    qk::Data in = randomishData(200000);
    auto gz = ZV_ZVUtilities::_gzipData(in);
    ASSERT_TRUE(gz);
    writeFile(dir.path + "/ours.gz", gz->toString());
    // Python checks the CRC-32 and the length in the trailer.
    ASSERT_TRUE(runPython("import gzip,sys; open(sys.argv[2],\"wb\").write(gzip.open(sys.argv[1]).read())",
                          dir.path + "/ours.gz", dir.path + "/ours.out"));
    EXPECT_EQ(readFile(dir.path + "/ours.out"), in.toString());

    writeFile(dir.path + "/plain", in.toString());
    // A file name in the header (FNAME) and a time stamp, as gzip tools write.
    ASSERT_TRUE(runPython("import gzip,sys; d=open(sys.argv[1],\"rb\").read(); "
                          "f=gzip.GzipFile(filename=\"name.txt\",mode=\"wb\",fileobj=open(sys.argv[2],\"wb\"),"
                          "mtime=1234567); f.write(d); f.close()",
                          dir.path + "/plain", dir.path + "/theirs.gz"));
    std::string theirs = readFile(dir.path + "/theirs.gz");
    ASSERT_GT(theirs.size(), 10u);
    EXPECT_EQ(theirs[3] & 0x08, 0x08);
    auto back = ZV_ZVUtilities::_gunzipData(qk::Data::fromString(theirs));
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == in);
}

// A gzip body with every optional header field, the header checksum included.
std::string gzipWithAllHeaderFields(const std::string& payload, bool goodHeaderCRC) {
    auto plain = ZV_ZVUtilities::_gzipData(qk::Data::fromString(payload));
    std::string body = plain->toString().substr(10);
    std::string header = std::string("\x1f\x8b\x08", 3);
    header += static_cast<char>(0x02 | 0x04 | 0x08 | 0x10);
    header += std::string(6, '\0');
    header += std::string("\x03\x00", 2) + "abc";       // FEXTRA: 3 bytes
    header += std::string("file.txt\0", 9);              // FNAME
    header += std::string("a comment\0", 10);            // FCOMMENT
    qk::Data h = qk::Data::fromString(header);
    // The CRC16 is the low half of the header's CRC-32; computed here by a tiny table-free loop.
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : header) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc = ~crc;
    if (!goodHeaderCRC) crc ^= 1;
    header += static_cast<char>(crc & 0xFF);
    header += static_cast<char>((crc >> 8) & 0xFF);
    return header + body;
}

TEST(Gzip, HeaderFlagsAreHonoured) {
    auto back = ZV_ZVUtilities::_gunzipData(qk::Data::fromString(gzipWithAllHeaderFields("payload", true)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toString(), "payload");
    EXPECT_EQ(ZV_ZVUtilities::_gunzipData(qk::Data::fromString(gzipWithAllHeaderFields("payload", false))), nullptr);
}

TEST(Gzip, DamagedBodiesGiveNil) {
    std::string good = ZV_ZVUtilities::_gzipData(qk::Data::fromString(std::string(5000, 'q') + "tail"))->toString();
    std::string badCRC = good;
    badCRC[badCRC.size() - 8] ^= 0x55;
    std::string badLength = good;
    badLength[badLength.size() - 1] ^= 0x01;
    std::string badMagic = good;
    badMagic[0] = 0x1e;
    std::string reserved = good;
    reserved[3] = static_cast<char>(0x20);
    const std::string cases[] = {
        good.substr(0, 9),                  // shorter than a header
        good.substr(0, good.size() - 12),   // deflate stream cut short
        badCRC, badLength, badMagic, reserved,
        std::string("\x1f\x8b\x08\x08", 4) + std::string(6, '\0') + "unterminated-name",
    };
    LogCapture logs;
    for (const auto& c : cases) EXPECT_EQ(ZV_ZVUtilities::_gunzipData(qk::Data::fromString(c)), nullptr);
    // Without a trailer (as older writers sent) the body still reads.
    auto noTrailer = ZV_ZVUtilities::_gunzipData(qk::Data::fromString(good.substr(0, good.size() - 8)));
    ASSERT_TRUE(noTrailer);
    EXPECT_EQ(noTrailer->length(), 5004u);
}

// What follows the deflate stream: nothing (a trailerless body from an older writer), a
// whole and right trailer, then possibly more members; anything else is refused.
TEST(Gzip, TrailerAndMembers) {
    const std::string one = std::string(3000, 'a') + "first member";
    const std::string two = "second member " + std::string(5000, 'b');
    const std::string gz1 = ZV_ZVUtilities::_gzipData(qk::Data::fromString(one))->toString();
    const std::string gz2 = ZV_ZVUtilities::_gzipData(qk::Data::fromString(two))->toString();
    const std::string gzEmpty = ZV_ZVUtilities::_gzipData(qk::Data())->toString();
    auto cut = [](const std::string& s, size_t n) { return s.substr(0, s.size() - n); };
    auto flip = [](std::string s, size_t fromEnd) {
        s[s.size() - fromEnd] = static_cast<char>(s[s.size() - fromEnd] ^ 0x40);
        return s;
    };
    struct Case {
        std::string name;
        std::string body;
        std::optional<std::string> result;  // nullopt: refused
        const char* log = nullptr;          // a line the refusal must log
    };
    std::vector<Case> cases = {
        {"whole", gz1, one},
        {"no trailer", cut(gz1, 8), one},
        {"wrong CRC", flip(gz1, 8), std::nullopt, "does not match"},
        {"wrong ISIZE", flip(gz1, 4), std::nullopt, "does not match"},
        {"truncated deflate stream", cut(gz1, 12), std::nullopt, "damaged or truncated"},
        {"two members", gz1 + gz2, one + two},
        {"empty second member", gz1 + gzEmpty, one},
        {"three members", gz1 + gzEmpty + gz2, one + two},
        {"second member without trailer", gz1 + cut(gz2, 8), one + two},
        {"second member with a partial trailer", gz1 + cut(gz2, 3), std::nullopt, "trailer"},
        {"second member with a wrong CRC", gz1 + flip(gz2, 8), std::nullopt, "does not match"},
        {"second member truncated", gz1 + cut(gz2, 20), std::nullopt, "damaged or truncated"},
        {"second member header cut", gz1 + "\x1f\x8b\x08", std::nullopt, "header is truncated"},
        {"garbage after trailer", gz1 + "garbage", std::nullopt, "after the gzip trailer"},
        {"one byte after trailer", gz1 + "\x1f", std::nullopt, "after the gzip trailer"},
        {"zeros after trailer", gz1 + std::string(8, '\0'), std::nullopt, "after the gzip trailer"},
    };
    for (size_t k = 1; k <= 7; ++k)
        cases.push_back({"partial trailer of " + std::to_string(k), cut(gz1, 8 - k), std::nullopt, "trailer"});
    for (const auto& c : cases) {
        LogCapture logs;
        auto back = ZV_ZVUtilities::_gunzipData(qk::Data::fromString(c.body));
        if (c.result) {
            ASSERT_TRUE(back) << c.name;
            EXPECT_TRUE(back->toString() == *c.result) << c.name << ": " << back->length() << " bytes";
        } else {
            EXPECT_EQ(back, nullptr) << c.name;
            if (c.log) {
                EXPECT_TRUE(logs.contains(c.log)) << c.name;
            }
        }
    }
}

TEST(Gzip, ReadsPythonsMultiMemberBody) {
    if (!havePython()) GTEST_SKIP() << "python3 is not installed; the cross-check with its gzip module is skipped";
    qk::test::TempFolder dir("qk-xml-test");
    qk::Data in = randomishData(100000);
    writeFile(dir.path + "/plain", in.toString());
    // Two members, each with a file name in its header, as concatenated gzip files are.
    ASSERT_TRUE(runPython("import gzip,sys; d=open(sys.argv[1],\"rb\").read(); out=open(sys.argv[2],\"wb\")\n"
                          "for part in (d[:40000], d[40000:]):\n"
                          "  f=gzip.GzipFile(filename=\"part\",mode=\"wb\",fileobj=out,mtime=1); f.write(part); f.close()",
                          dir.path + "/plain", dir.path + "/two.gz"));
    auto back = ZV_ZVUtilities::_gunzipData(qk::Data::fromString(readFile(dir.path + "/two.gz")));
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == in);
}

TEST(Gzip, CapCoversEveryMember) {
    qk::Data zeros(std::vector<uint8_t>(1 << 19, 0));
    std::string gz = ZV_ZVUtilities::_gzipData(zeros)->toString();
    qk::Data body = qk::Data::fromString(gz + gz + gz);
    LogCapture logs;
    EXPECT_EQ(ZV_ZVUtilities::_gunzipData(body, (1 << 20) + (1 << 18)), nullptr);
    EXPECT_TRUE(logs.contains("exceeds the limit"));
    auto all = ZV_ZVUtilities::_gunzipData(body, 3 << 19);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->length(), 3u << 19);
}

TEST(Gzip, InflationIsCapped) {
    qk::Data zeros(std::vector<uint8_t>(1 << 20, 0));
    auto gz = ZV_ZVUtilities::_gzipData(zeros);
    ASSERT_TRUE(gz);
    EXPECT_LT(gz->length(), 2000u);
    LogCapture logs;
    EXPECT_EQ(ZV_ZVUtilities::_gunzipData(*gz, 1 << 19), nullptr);
    EXPECT_TRUE(logs.contains("exceeds the limit"));
    auto exact = ZV_ZVUtilities::_gunzipData(*gz, 1 << 20);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->length(), 1u << 20);
}

// --- SHA-1, GUIDs ---------------------------------------------------------------------------

TEST(SHA1, KnownDigests) {
    EXPECT_EQ(sha1Hash(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1Hash("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1Hash("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha1Hash("caf\xC3\xA9"), "f424452a9673918c6f09b0cdd35b20be8e6ae7d7");
}

TEST(Guid, VersionFourUppercaseAndUnique) {
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string g = ZV_ZVUtilities::_createGuid();
        EXPECT_EQ(g.size(), 36u);
        EXPECT_TRUE(std::regex_match(g, form)) << g;
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 200u);
}

// Identifiers made at once on many threads are all well formed and all different, and a
// forked child does not repeat the identifiers its parent makes after the fork.
TEST(Guid, UniqueAcrossThreadsAndAcrossAFork) {
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    constexpr int kThreads = 8, kEach = 2000;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i) made[t].push_back(ZV_ZVUtilities::_createGuid());
        });
    for (auto& t : threads) t.join();
    std::set<std::string> seen;
    for (const auto& list : made)
        for (const auto& g : list) {
            EXPECT_TRUE(std::regex_match(g, form)) << g;
            seen.insert(g);
        }
    EXPECT_EQ(seen.size(), size_t{kThreads} * kEach);

    (void)ZV_ZVUtilities::_createGuid();  // this thread has drawn its block of random bytes before the fork
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string g = ZV_ZVUtilities::_createGuid();
        ssize_t n = write(pipeFds[1], g.data(), g.size());
        _exit(n == static_cast<ssize_t>(g.size()) ? 0 : 1);
    }
    close(pipeFds[1]);
    std::string inParent = ZV_ZVUtilities::_createGuid();
    std::string inChild(36, '\0');
    ssize_t got = read(pipeFds[0], inChild.data(), inChild.size());
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 36);
    EXPECT_TRUE(std::regex_match(inChild, form)) << inChild;
    EXPECT_NE(inChild, inParent);
}

// --- text helpers ---------------------------------------------------------------------------

TEST(TextHelpers, EnsureLeadingSlash) {
    EXPECT_EQ(ZV__ensureLeadingSlash(std::nullopt), "/");
    EXPECT_EQ(ZV__ensureLeadingSlash(""), "/");
    EXPECT_EQ(ZV__ensureLeadingSlash("a/b"), "/a/b");
    EXPECT_EQ(ZV__ensureLeadingSlash("/a/b"), "/a/b");
}

TEST(TextHelpers, EscapeAndUnescape) {
    EXPECT_EQ(ZV_ZVUtilities::_escapeXMLString("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
    EXPECT_EQ(ZV_ZVUtilities::_escapeXMLString("&amp;"), "&amp;amp;");
    const std::pair<const char*, const char*> cases[] = {
        {"&lt;&gt;&quot;&apos;&#39;&amp;", "<>\"''&"},
        {"&amp;lt;", "&lt;"},  // decoded once
        {"a & b", "a & b"},
        {"&unknown;", "&unknown;"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ZV_ZVUtilities::_unescapeXMLString(in), out) << in;
    std::string all;
    for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
    EXPECT_EQ(ZV_ZVUtilities::_unescapeXMLString(ZV_ZVUtilities::_escapeXMLString(all)), all);
}

TEST(TextHelpers, LineBreakMarkers) {
    EXPECT_EQ(ZV_ZVUtilities::_normalizeXMLString("a_$CR_NL$_b_$CR_NL$_"), "a\r\nb\r\n");
    EXPECT_EQ(ZV_ZVUtilities::_removeWSForbiddenElements("a&#13;\nb&#13;c"), "a_$CR_NL$_b&#13;c");
}

TEST(TextHelpers, CharacterEntities) {
    const std::pair<const char*, const char*> cases[] = {
        {"caf&eacute;", "caf\xC3\xA9"},
        {"caf&#233;", "caf\xC3\xA9"},
        {"caf&#xe9;", "caf\xC3\xA9"},
        {"caf&#XE9;", "caf\xC3\xA9"},  // upper-case X is hexadecimal too
        {"&nbsp;&yuml;&times;", "\xC2\xA0\xC3\xBF\xC3\x97"},
        {"&#128512; &#x1F600;", "\xF0\x9F\x98\x80 \xF0\x9F\x98\x80"},  // above U+FFFF
        {"&#38;eacute;", "&eacute;"},  // decoded once
        {"&#38;#233;", "&#233;"},
        {"&amp;eacute;", "&amp;eacute;"},  // only Latin-1 names
        {"Tom & Jerry; more", "Tom & Jerry; more"},
        {"&#; &#x; &#12a; &bogus; &", "&#; &#x; &#12a; &bogus; &"},
        {"&#0;&#xD800;&#x110000;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"&EACUTE; &Eacute;", "&EACUTE; \xC3\x89"},
        {"no entity", "no entity"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ZV_ZVUtilities::_decodeCharacterEntitiesInString(std::string(in)), std::string(out)) << in;
    EXPECT_EQ(ZV_ZVUtilities::_decodeCharacterEntitiesInString(std::nullopt), std::nullopt);
}

// --- directories ----------------------------------------------------------------------------

TEST(Directories, CreatesEveryLevel) {
    qk::test::TempFolder dir("qk-xml-test");
    struct stat st;
    EXPECT_TRUE(ZV_ZVUtilities::_createdDirectoryAtPath(dir.path + "/a/b/c"));
    EXPECT_EQ(stat((dir.path + "/a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(ZV_ZVUtilities::_createdDirectoryAtPath(dir.path + "/a/b/c/"));
    EXPECT_TRUE(ZV_ZVUtilities::_createdDirectoryAtPath(dir.path));
    EXPECT_FALSE(ZV_ZVUtilities::_createdDirectoryAtPath(std::nullopt));
    writeFile(dir.path + "/file", "x");
    EXPECT_FALSE(ZV_ZVUtilities::_createdDirectoryAtPath(dir.path + "/file/sub"));
}

TEST(Deserialize, NilGarbageAndAPropertyList) {
    EXPECT_EQ(ZV_ZVUtilities::_deserializeDictionaryData(nullptr), std::nullopt);
    LogCapture logs;
    qk::Data garbage = qk::Data::fromString("{ unterminated = ");
    EXPECT_EQ(ZV_ZVUtilities::_deserializeDictionaryData(&garbage), std::nullopt);
    EXPECT_TRUE(logs.contains("old-style property list"));
    qk::Data good = qk::Data::fromString("<plist><dict><key>a</key><integer>1</integer></dict></plist>");
    auto v = ZV_ZVUtilities::_deserializeDictionaryData(&good);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->asDictionary().get("a"), qk::Value(1));
}

}  // namespace
