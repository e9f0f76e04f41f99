// What litmus cannot check of the emulator: the service's extensions on the wire (the method
// header, make-path, create with resource properties, put-from, batches, the version feed,
// quota), Digest refusals and the answers to malformed bodies. A small socket client sends
// exactly the bytes each case needs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/StreamHarness.h"
#include "support/ServiceEmulator.h"

namespace {

using qk::test::ServiceEmulator;
using qk::test::ServiceEmulatorOptions;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The tests drive a running emulator over plain sockets and check status, headers, body and what
// ends up on disk. The fixture starts an emulator for each test, and some tests replace it with
// one that has other options. A request normally goes through the fixture's send, which makes one
// exchange to fetch a Digest challenge and a second to answer it. An exchange opens its own
// connection and parses the answer into a Reply. The remaining helpers build batch bodies and zip
// archives or take replies apart. The https test uses the library's own stream instead, because it
// is about certificate checking.
struct Reply {
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;

    // Names must be passed in lower case, as exchange stores them. An absent header gives an empty
    // string, just like one with an empty value, so has is the way to tell them apart. For a
    // repeated header this yields a single value; authorization walks the whole range instead.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return headers.count(name) > 0; }
};

// Owns one socket, so that the early returns in exchange also close it. Copying is deleted because
// two owners would close the same descriptor twice, and a negative descriptor from a failed call
// is left alone.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// One request on a connection of its own ("Connection: close"); the answer is read to the end.
Reply exchange(int port, const std::string& method, const std::string& target, const Headers& headers = {},
               const std::string& body = {}) {
    // When the exchange breaks down, the default status 0 is what the caller gets, along with a
    // recorded test failure. Nothing is thrown, so the calling test goes on and its own status
    // check fails too.
    Reply reply;
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket.get() < 0 || connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "cannot connect to the emulator";
        return reply;
    }
    // "Connection: close" is what lets the read loop below finish: it reads until the server
    // closes. Content-Length is sent even for an empty body, and the caller's headers are appended
    // exactly as given, so a test can send broken ones.
    std::string message = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : headers) message += name + ": " + value + "\r\n";
    message += "\r\n" + body;
    // A single send may take only part of the message, so the loop continues from the number of
    // bytes already accepted. MSG_NOSIGNAL turns a connection closed by the server into an error
    // return; otherwise SIGPIPE could end the whole test process.
    for (size_t sent = 0; sent < message.size();) {
        ssize_t n = send(socket.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ADD_FAILURE() << "send failed";
            return reply;
        }
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(socket.get(), buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
    // The first blank line separates head and body. The body stays raw bytes from there on: no
    // transfer coding is undone here, and compressed content is left to gunzip.
    size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) {
        ADD_FAILURE() << "no answer head: " << answer;
        return reply;
    }
    std::string head = answer.substr(0, end);
    reply.body = answer.substr(end + 4);
    size_t lineEnd = head.find("\r\n");
    // The status is read by position: in "HTTP/1.1 207 Multi-Status" the three characters from
    // index 9 are "207".
    reply.status = std::atoi(head.substr(9, 3).c_str());
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    // The head was cut before its final line break, so the last line ends at the end of the
    // string. A line without a colon is skipped, and leading spaces of a value are dropped: "ETag:
    // x" is stored as "etag" with "x".
    while (pos < head.size()) {
        size_t next = head.find("\r\n", pos);
        if (next == std::string::npos) next = head.size();
        std::string line = head.substr(pos, next - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            size_t v = line.find_first_not_of(' ', colon + 1);
            reply.headers.emplace(name, v == std::string::npos ? std::string() : line.substr(v));
        }
        pos = next + 2;
    }
    // Since reading also stops on a socket error, this comparison is what exposes a body that was
    // cut short or is longer than announced.
    if (reply.has("content-length")) {
        EXPECT_EQ(reply.body.size(), std::stoul(reply.header("content-length"))) << method << " " << target;
    }
    return reply;
}

// Any name other than "SHA-256" selects MD5. Each byte becomes two lower-case digits, high half
// first: 0xa7 gives 10 and 7, so "a7".
std::string hexDigest(const std::string& algorithm, const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const EVP_MD* md = algorithm == "SHA-256" ? EVP_sha256() : EVP_md5();
    EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Finds only values in double quotes and returns an empty string for the rest. The name becomes
// part of a regular expression, so it must not contain characters that are special there.
std::string param(const std::string& challenge, const std::string& name) {
    std::smatch m;
    if (std::regex_search(challenge, m, std::regex(name + "=\"([^\"]*)\""))) return m[1];
    return {};
}

// The algorithm must be spelled as in the server's challenge, because authorization searches for
// that text.
struct Login {
    std::string user;
    std::string password;
    std::string algorithm = "MD5";
};

// The Authorization value for one request, answering the challenge of that algorithm.
std::string authorization(const Reply& challengeReply, const Login& login, const std::string& method,
                          const std::string& target) {
    // The server may offer several challenges, one per header. The trailing comma in the search
    // keeps "MD5" from matching a longer name that begins with it. Without a match the failure is
    // recorded and the function carries on with empty values, which cannot produce a valid answer.
    std::string challenge;
    auto range = challengeReply.headers.equal_range("www-authenticate");
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.find("algorithm=" + login.algorithm + ",") != std::string::npos) challenge = it->second;
    EXPECT_FALSE(challenge.empty()) << "no " << login.algorithm << " challenge";
    std::string nonce = param(challenge, "nonce");
    std::string realm = param(challenge, "realm");
    std::string cnonce = "0a4f113b";
    // The hashes must cover the same method and target, query included, that are sent on the
    // request line. The nonce count and cnonce appear both in the hash and in the returned header,
    // so a change to one place needs the same change in the other. The count stays at 1 because
    // send fetches a challenge for each request.
    std::string ha1 = hexDigest(login.algorithm, login.user + ":" + realm + ":" + login.password);
    std::string ha2 = hexDigest(login.algorithm, method + ":" + target);
    std::string response = hexDigest(login.algorithm, ha1 + ":" + nonce + ":00000001:" + cnonce + ":auth:" + ha2);
    return "Digest username=\"" + login.user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" +
           target + "\", algorithm=" + login.algorithm + ", qop=auth, nc=00000001, cnonce=\"" + cnonce +
           "\", response=\"" + response + "\", opaque=\"" + param(challenge, "opaque") + "\"";
}

std::string gunzip(const std::string& data) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[65536];
    int rc;
    // Each round refills the same buffer and appends only the part that was written. The loop
    // leaves on anything but Z_OK, and only Z_STREAM_END counts as success, so truncated or
    // damaged data yields an empty string rather than a partial text.
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&stream);
    return rc == Z_STREAM_END ? out : std::string();
}

// Counts matches that do not overlap: "aa" in "aaaa" is found at 0 and 2, so the result is 2. The
// searched text must not be empty, since the position would then never advance.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
    return n;
}

// A zip archive of stored (uncompressed) entries with UTF-8 names, written here so that the
// names can be anything, escaping ones included.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Appends the lowest byte first, as the zip format requires: 0x0800 in two bytes becomes 00
    // 08.
    auto le = [](std::string& out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    std::string archive, directory;
    for (const auto& [name, data] : entries) {
        uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        // Taken before the entry is appended, because the directory must point at the start of the
        // entry's local header. That header has 30 fixed bytes, so a first entry "top.txt" holding
        // "top" takes 30 + 7 + 3 = 40 bytes, and the next one starts at offset 40.
        uint32_t offset = static_cast<uint32_t>(archive.size());
        // These fields occur in the same order in the local header and in the directory record, so
        // one lambda writes both. The flag 0x0800 marks the name as UTF-8. The method is 0,
        // stored, which is why the compressed and the plain size are the same number.
        auto common = [&](std::string& out) {
            le(out, 20, 2), le(out, 0x0800, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0x21, 2);
            le(out, crc, 4), le(out, static_cast<uint32_t>(data.size()), 4), le(out, static_cast<uint32_t>(data.size()), 4);
            le(out, static_cast<uint32_t>(name.size()), 2), le(out, 0, 2);
        };
        le(archive, 0x04034b50, 4);
        common(archive);
        archive += name + data;
        le(directory, 0x02014b50, 4);
        le(directory, 20, 2);
        common(directory);
        le(directory, 0, 2), le(directory, 0, 2), le(directory, 0, 2), le(directory, 0, 4), le(directory, offset, 4);
        directory += name;
    }
    // The offset has to be read before the directory is appended. The closing record holds the
    // entry count twice, for this disk and in total, then the directory's size and offset, by
    // which a reader finds the entries.
    uint32_t directoryOffset = static_cast<uint32_t>(archive.size());
    archive += directory;
    le(archive, 0x06054b50, 4), le(archive, 0, 2), le(archive, 0, 2);
    le(archive, static_cast<uint32_t>(entries.size()), 2), le(archive, static_cast<uint32_t>(entries.size()), 2);
    le(archive, static_cast<uint32_t>(directory.size()), 4), le(archive, directoryOffset, 4), le(archive, 0, 2);
    return archive;
}

// The default login of send. Tests that start their own emulator and rely on it must list the same
// name and password in their options.
const Login kAlice{"alice", "secret"};

class EmulatorWireTest : public ::testing::Test {
protected:
    // The quota of 64 blocks matters to the quota test, and the three users to the Digest test.
    // The other tests have to keep their data below that quota or start an emulator without one.
    void SetUp() override {
        ServiceEmulatorOptions options;
        options.users = {{"alice", "secret"}, {"bob", "builder"}, {"carol@alice", "sister"}};
        options.quotaBlocks = 64;
        start(options);
    }

    // A test may call this again to replace the fixture's emulator. Leaving this function early
    // does not end the calling test, so such tests check emulator_ before they use it.
    void start(const ServiceEmulatorOptions& options) {
        QK_START_PEER(emulator_, qk::test::serviceEmulatorStarter(options));
    }

    // The request as `login`: an unauthenticated attempt for the challenge, then the real one.
    Reply send(const std::string& method, const std::string& target, Headers headers = {},
               const std::string& body = {}, const Login& login = kAlice) {
        // The first attempt already carries the full headers and body. If it is answered with
        // anything but 401, that answer is final and the request is not repeated. A 401 to the
        // second attempt goes back to the caller, which is how the tests see refused credentials.
        // The headers are a copy, so the added line does not reach the caller.
        Reply challenge = exchange(emulator_->port, method, target, headers, body);
        if (challenge.status != 401) return challenge;
        headers.emplace_back("Authorization", authorization(challenge, login, method, target));
        return exchange(emulator_->port, method, target, headers, body);
    }

    // Writes straight into the member's folder on disk, without a request. The folder must already
    // exist. The temporary stream closes at the end of the statement, so the bytes are written out
    // before the next request is sent.
    void writeFile(const std::string& relative, const std::string& bytes) {
        std::ofstream(emulator_->memberRoot("alice") + "/" + relative, std::ios::binary) << bytes;
    }

    std::unique_ptr<ServiceEmulator> emulator_;
};

const char* kBatchNS = "http://kovra.zolvane.com/_namespace/set/";

// The hrefs go into the XML unescaped, so callers must pass text that needs no escaping.
std::string mkpathsBody(const std::vector<std::string>& hrefs) {
    std::string body = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<x0:request-instructions-set xmlns:x0=\"") +
                       kBatchNS + "\">";
    for (const auto& href : hrefs)
        body += "<x0:request-instructions><x0:action>QDMKPATH</x0:action><x0:href>" + href +
                "</x0:href><x0:success-codes>207</x0:success-codes></x0:request-instructions>";
    return body + "</x0:request-instructions-set>";
}

// The status of each href in a batch reply, in order.
std::vector<std::pair<std::string, int>> batchStatuses(const std::string& reply) {
    std::vector<std::pair<std::string, int>> out;
    // Group 1 is the href, and group 2 the status that follows it directly, after any propstat
    // blocks have been skipped. An entry that has only propstat blocks therefore counts as 0: a
    // successful PROPPATCH gives 0 here, while a missing path with its own status line gives 404.
    std::regex response("<D:href>([^<]*)</D:href>(?:<D:propstat>.*?</D:propstat>)*(?:<D:status>HTTP/1.1 (\\d+))?");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), response); it != std::sregex_iterator(); ++it)
        out.emplace_back((*it)[1], (*it)[2].matched ? std::stoi((*it)[2]) : 0);
    return out;
}

TEST_F(EmulatorWireTest, MethodHeaderAndMakePath) {
    writeFile("file", "x");
    struct Case {
        std::string method;
        Headers headers;
        std::string path;
        int status;
    };
    const Headers viaPost{{"X-Webdav-Method", "QDMKPATH"}};
    const std::vector<Case> cases{
        {"QDMKPATH", {}, "/alice/a/b/c/", 201},     {"QDMKPATH", {}, "/alice/a/b/c/", 200},
        {"POST", viaPost, "/alice/p/q/", 201},      {"POST", viaPost, "/alice/p/q/", 200},
        {"POST", viaPost, "/alice/file/below/", 409}, {"QDMKPATH", {}, "/alice/file/", 409},
    };
    // The order of the table matters: the first request for a path creates it and gets 201, the
    // repeat finds it and gets 200. The 409 cases need the plain file written at the start of the
    // test.
    for (const auto& c : cases)
        EXPECT_EQ(send(c.method, c.path, c.headers).status, c.status) << c.method << " " << c.path;
    EXPECT_TRUE(std::filesystem::is_directory(emulator_->memberRoot("alice") + "/a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(emulator_->memberRoot("alice") + "/p/q"));

    // Below a collection locked by someone else: 423 without the token, 201 with it.
    Reply lock = send("LOCK", "/alice/a/", {{"Depth", "infinity"}},
                      "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
                      "<D:locktype><D:write/></D:locktype></D:lockinfo>");
    ASSERT_EQ(lock.status, 200) << lock.body;
    // The token goes into the If header exactly as the server returned it. Lock and attempts use
    // the same login, so it is the token, not the user, that makes the difference. The refused
    // attempt has to come first, because once the path exists a request would no longer answer
    // 201.
    std::string token = lock.header("lock-token");
    EXPECT_EQ(send("POST", "/alice/a/new/", viaPost).status, 423);
    EXPECT_EQ(send("POST", "/alice/a/new/", {{"X-Webdav-Method", "QDMKPATH"}, {"If", "(" + token + ")"}}).status, 201);
}

TEST_F(EmulatorWireTest, CreateStoresResourcePropertiesAsDeadProperties) {
    // "^" separates the properties and "+" separates name from value, while both parts are
    // percent-encoded. A literal "^" or "+" must therefore arrive as %5E or %2B:
    // "deep%20blue%5Eand%2Bmore" is stored as "deep blue^and+more". The name is namespace and
    // local name run together, so "urn:x:tag" is "tag" in "urn:x:".
    const std::string props = "http%3A%2F%2Fexample.com%2Fns%2Fcolour+deep%20blue%5Eand%2Bmore"
                              "^DAV%3Adisplayname+My%20File^urn%3Ax%3Atag+a%3Db";
    Reply created = send("POST", "/alice/new.txt", {{"X-Webdav-Method", "QDCREATE"}, {"X-Resource-Property", props}},
                         "hello");
    EXPECT_EQ(created.status, 201);
    Reply folder = send("QDCREATE", "/alice/folder/", {{"X-Resource-Property", "urn%3Ax%3Atag+f"}});
    EXPECT_EQ(folder.status, 201);
    EXPECT_TRUE(std::filesystem::is_directory(emulator_->memberRoot("alice") + "/folder"));

    Reply found = send("PROPFIND", "/alice/new.txt", {{"Depth", "0"}},
                       "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\" xmlns:e=\"http://example.com/ns/\" "
                       "xmlns:u=\"urn:x:\"><D:prop><e:colour/><D:displayname/><u:tag/><D:getcontentlength/>"
                       "</D:prop></D:propfind>");
    ASSERT_EQ(found.status, 207);
    EXPECT_NE(found.body.find(">deep blue^and+more</"), std::string::npos) << found.body;
    EXPECT_NE(found.body.find("<D:displayname>My File</D:displayname>"), std::string::npos) << found.body;
    EXPECT_NE(found.body.find(">a=b</"), std::string::npos) << found.body;
    EXPECT_NE(found.body.find("<D:getcontentlength>5</D:getcontentlength>"), std::string::npos) << found.body;
    // A property that was not stored would be listed with a 404 status, so the absence of that
    // number shows that all four were found.
    EXPECT_EQ(found.body.find("404"), std::string::npos) << found.body;

    // A key that names no namespace is refused, and nothing is made.
    EXPECT_EQ(send("QDCREATE", "/alice/refused.txt", {{"X-Resource-Property", "plainname+v"}}, "x").status, 400);
    EXPECT_FALSE(std::filesystem::exists(emulator_->memberRoot("alice") + "/refused.txt"));
}

TEST_F(EmulatorWireTest, PutFromCopiesTheSourceBody) {
    // The explicit length keeps the zero byte and what follows; built from the literal alone, the
    // string would end after "abc". This way the comparison also shows that the copy handles
    // binary data.
    writeFile("source.bin", std::string("abc\0def", 7));
    EXPECT_EQ(send("POST", "/alice/copy.bin", {{"X-Webdav-Method", "QDPUTFROM"}, {"X-Source-Href", "/alice/source.bin"}})
                  .status,
              201);
    EXPECT_EQ(send("GET", "/alice/copy.bin").body, std::string("abc\0def", 7));
    EXPECT_EQ(send("QDPUTFROM", "/alice/copy2.bin", {{"X-Source-Href", "/alice/missing"}}).status, 404);
}

TEST_F(EmulatorWireTest, BatchMakesAThousandPathsAndReportsEachFailure) {
    writeFile("file", "x");
    ASSERT_EQ(send("MKCOL", "/alice/locked/").status, 201);
    ASSERT_EQ(send("LOCK", "/alice/locked/", {{"Depth", "infinity"}},
                   "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
                   "<D:locktype><D:write/></D:locktype></D:lockinfo>")
                  .status,
              200);
    std::vector<std::string> hrefs;
    // The thousand good paths take indexes 0 to 999, and the three bad ones follow at 1000, 1001
    // and 1002; the checks below rely on these positions. None of the parents exist beforehand, so
    // the server has to create several levels per path.
    for (int i = 0; i < 1000; ++i) hrefs.push_back("/alice/many/d" + std::to_string(i) + "/e");
    hrefs.push_back("/alice/file/x");      // a file in the way
    hrefs.push_back("/bob/elsewhere");     // another member's area
    hrefs.push_back("/alice/locked/sub");  // locked, no token sent
    Reply reply = send("POST", "/alice/", {{"X-Webdav-Method", "QDMKPATHS"}, {"Content-Type", "text/xml"}},
                       mkpathsBody(hrefs));
    ASSERT_EQ(reply.status, 207);
    EXPECT_NE(reply.body.find(std::string("response-status-set xmlns:B=\"") + kBatchNS), std::string::npos);
    auto statuses = batchStatuses(reply.body);
    // Asserted because the following lines index by position. It also shows that the failures did
    // not stop the batch or drop entries.
    ASSERT_EQ(statuses.size(), hrefs.size());
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(statuses[i], std::make_pair(hrefs[i], 201));
    EXPECT_EQ(statuses[1000].second, 409);
    EXPECT_EQ(statuses[1001].second, 403);
    EXPECT_EQ(statuses[1002].second, 423);
    EXPECT_TRUE(std::filesystem::is_directory(emulator_->memberRoot("alice") + "/many/d999/e"));
}

TEST_F(EmulatorWireTest, BatchPatchSetsPropertiesPerPath) {
    writeFile("one.txt", "1");
    std::string body = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<x0:request-instructions-set xmlns:x0=\"") +
                       kBatchNS + "\" xmlns:D=\"DAV:\">";
    for (const char* href : {"/alice/one.txt", "/alice/missing.txt"})
        body += std::string("<x0:request-instructions><x0:action>PROPPATCH</x0:action><x0:href>") + href +
                "</x0:href><x0:success-codes>207</x0:success-codes><D:propertyupdate><D:set><D:prop>"
                "<t:mark xmlns:t=\"urn:t:\">set</t:mark></D:prop></D:set></D:propertyupdate></x0:request-instructions>";
    body += "</x0:request-instructions-set>";
    Reply reply = send("POST", "/alice/", {{"X-Webdav-Method", "QDPATCHPATHS"}}, body);
    ASSERT_EQ(reply.status, 207);
    auto statuses = batchStatuses(reply.body);
    ASSERT_EQ(statuses.size(), 2u) << reply.body;
    // The first path reports its success inside a propstat, for which batchStatuses yields 0, so
    // it is checked in the text. The missing file has a status of its own and can be compared
    // directly.
    EXPECT_NE(reply.body.find("<D:status>HTTP/1.1 200 OK</D:status></D:propstat>"), std::string::npos) << reply.body;
    EXPECT_EQ(statuses[1], std::make_pair(std::string("/alice/missing.txt"), 404));
    Reply found = send("PROPFIND", "/alice/one.txt", {{"Depth", "0"}},
                       "<D:propfind xmlns:D=\"DAV:\"><D:prop><t:mark xmlns:t=\"urn:t:\"/></D:prop></D:propfind>");
    EXPECT_NE(found.body.find(">set</"), std::string::npos) << found.body;
}

TEST_F(EmulatorWireTest, FeedListsVersionsAndAnswers304ForItsEntityTag) {
    const std::string feed = "/alice/docs/?webdav-method=XOCBIBQQ&sortkey=href&feedfmt=atom&depth=infinity";
    ASSERT_EQ(send("MKCOL", "/alice/docs/").status, 201);
    // b.txt is stored before a.txt, so that an order by href cannot be mistaken for the order of
    // creation.
    ASSERT_EQ(send("PUT", "/alice/docs/b.txt", {{"X-Client-Id", "client-7"}}, "b").status, 201);
    ASSERT_EQ(send("PUT", "/alice/docs/a.txt", {}, "a").status, 201);
    Reply first = send("GET", feed);
    ASSERT_EQ(first.status, 200);
    EXPECT_NE(first.body.find("<a:feed xmlns:a=\"http://www.w3.org/2005/Atom\" xmlns:q=\"urn:quindle:property\">"),
              std::string::npos)
        << first.body;
    // The collection itself is an entry too, hence three for two files.
    EXPECT_EQ(count(first.body, "<a:entry>"), 3u);
    // The closing quote in the first pattern keeps it from matching the files below the
    // collection. Only b needs its own assertion: if docs or a were not found, the huge npos would
    // make one of the comparisons fail, but a missing b would let "a < b" pass.
    size_t docs = first.body.find("href=\"/alice/docs/\""), a = first.body.find("href=\"/alice/docs/a.txt\""),
           b = first.body.find("href=\"/alice/docs/b.txt\"");
    ASSERT_NE(b, std::string::npos) << first.body;
    EXPECT_LT(docs, a);
    EXPECT_LT(a, b);
    EXPECT_NE(first.body.find("<q:clientid>client-7</q:clientid>", b), std::string::npos);
    EXPECT_NE(first.body.find("<q:iscollection>1</q:iscollection>", docs), std::string::npos);
    EXPECT_TRUE(std::regex_search(first.body, std::regex("<a:id>urn:uuid:[0-9a-f-]{36}</a:id>")));
    std::string tag = first.header("etag");
    EXPECT_TRUE(std::regex_match(tag, std::regex("\"<[0-9a-f-]{36}:\\d+:\\d+>\""))) << tag;

    EXPECT_EQ(send("GET", feed, {{"If-None-Match", tag}}).status, 304);
    // A write below the path changes the collection's content version, so its entity tag.
    ASSERT_EQ(send("PUT", "/alice/docs/a.txt", {}, "changed").status, 204);
    // Sends the old tag again after the write. A 200 with a different tag shows that the change to
    // a file inside is visible in the tag of the collection's feed.
    Reply second = send("GET", feed, {{"If-None-Match", tag}});
    EXPECT_EQ(second.status, 200);
    EXPECT_NE(second.header("etag"), tag);

    Reply shallow = send("GET", "/alice/docs/?webdav-method=XOCBIBQQ&sortkey=href&feedfmt=atom&depth=0");
    EXPECT_EQ(count(shallow.body, "<a:entry>"), 1u);

    Reply zipped = send("GET", feed, {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(zipped.header("content-encoding"), "gzip");
    // Nothing was written since the second answer, so the unpacked text has to be identical to it.
    EXPECT_EQ(gunzip(zipped.body), second.body);
}

TEST_F(EmulatorWireTest, QuotaRefusesWritesBeyondItAndIsReportedInBlocks) {
    EXPECT_EQ(send("PUT", "/alice/small", {}, std::string(1000, 'x')).status, 201);
    // 64 * 512 bytes are exactly 64 blocks and would fit an empty area. The 1000 bytes already
    // stored round up to 2 blocks, so the total would be 66. The later figure of 2 used blocks
    // also shows that the refused file was not counted.
    EXPECT_EQ(send("PUT", "/alice/large", {}, std::string(64 * 512, 'x')).status, 507);
    EXPECT_FALSE(std::filesystem::exists(emulator_->memberRoot("alice") + "/large"));
    Reply quota = send("PROPFIND", "/alice/", {{"Depth", "0"}},
                       "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:quota/><D:quotaused/></D:prop></D:propfind>");
    EXPECT_NE(quota.body.find("<D:quota>64</D:quota>"), std::string::npos) << quota.body;
    EXPECT_NE(quota.body.find("<D:quotaused>2</D:quotaused>"), std::string::npos) << quota.body;
}

TEST_F(EmulatorWireTest, DigestAcceptsMembersAndRefusesTheRest) {
    struct Case {
        Login login;
        int status;
    };
    // 401 means the credentials were not accepted. Bob's are correct, but the area is not his, so
    // he gets 403 instead.
    const std::vector<Case> cases{
        {{"alice", "secret", "MD5"}, 207},       {{"alice", "secret", "SHA-256"}, 207},
        {{"carol@alice", "sister", "MD5"}, 207}, {{"alice", "wrong", "MD5"}, 401},
        {{"mallory", "secret", "MD5"}, 401},     {{"bob", "builder", "SHA-256"}, 403},
    };
    for (const auto& c : cases)
        EXPECT_EQ(send("PROPFIND", "/alice/", {{"Depth", "0"}}, "", c.login).status, c.status)
            << c.login.user << " " << c.login.algorithm;
    Reply anonymous = exchange(emulator_->port, "GET", "/alice/");
    EXPECT_EQ(anonymous.status, 401);
    // One challenge for each of the two algorithms used in the table above.
    EXPECT_EQ(anonymous.headers.count("www-authenticate"), 2u);
    EXPECT_NE(anonymous.header("www-authenticate").find("realm=\"Kovra\""), std::string::npos);
}

TEST_F(EmulatorWireTest, DigestAnswersAnOldNonceAsStale) {
    ServiceEmulatorOptions options;
    options.users = {{"alice", "secret"}};
    options.nonceLifetimeSeconds = 0;
    start(options);
    if (!emulator_) return;
    Reply challenge = exchange(emulator_->port, "GET", "/alice/");
    ASSERT_EQ(challenge.status, 401);
    EXPECT_EQ(challenge.header("www-authenticate").find("stale"), std::string::npos);
    // Nonces carry whole seconds: after more than one, this one is past a lifetime of zero.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Uses exchange directly, because send would fetch a fresh nonce and answer it at once. The
    // credentials are correct, so the stale mark tells the client to retry with the new nonce
    // instead of asking for a password.
    Reply stale = exchange(emulator_->port, "GET", "/alice/",
                           {{"Authorization", authorization(challenge, kAlice, "GET", "/alice/")}});
    EXPECT_EQ(stale.status, 401);
    EXPECT_NE(stale.header("www-authenticate").find("stale=true"), std::string::npos);
}

TEST_F(EmulatorWireTest, MalformedRequestsGetTheirStatusNeverATraceback) {
    struct Case {
        std::string method;
        std::string path;
        Headers headers;
        std::string body;
        int status;
    };
    // Apart from the document type declaration this is an ordinary request, and the declared
    // entity is never used, so the 400 comes from the declaration alone.
    const std::string doctype = "<?xml version=\"1.0\"?><!DOCTYPE D:propfind [<!ENTITY big \"x\">]>"
                                "<D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>";
    const std::vector<Case> cases{
        {"PROPFIND", "/alice/", {{"Depth", "0"}}, "<D:propfind xmlns:D=\"DAV:\"><D:prop>", 400},
        {"PROPFIND", "/alice/", {{"Depth", "0"}}, doctype, 400},
        {"PROPFIND", "/alice/", {{"Depth", "2"}}, "", 400},
        {"PROPPATCH", "/alice/", {}, "not xml", 400},
        {"LOCK", "/alice/x", {}, "<D:lockinfo xmlns:D=\"DAV:\"/>", 400},
        {"POST", "/alice/", {{"X-Webdav-Method", "QDMKPATHS"}}, "<unclosed", 400},
        {"PUT", "/alice/f", {{"Content-Range", "bytes 9-5/*"}}, "x", 400},
        {"PUT", "/alice/f", {{"If", "(<broken"}}, "x", 400},
        {"BREW", "/alice/", {}, "", 501},
        {"COPY", "/alice/", {{"Destination", "http://elsewhere.example:1/alice/x"}}, "", 502},
    };
    for (const auto& c : cases) {
        Reply reply = send(c.method, c.path, c.headers, c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.body << "\n" << reply.body;
        EXPECT_EQ(reply.body.find("Traceback"), std::string::npos);
    }
}

TEST_F(EmulatorWireTest, WritesAtOffsetsPastFourGiBAndReadsRanges) {
    ServiceEmulatorOptions options;  // no quota for the 5 GiB file
    options.users = {{"alice", "secret"}};
    start(options);
    if (!emulator_) return;
    // The offset is 5368709117, three bytes below 5 GiB, so the five bytes written straddle that
    // boundary. Range ends are inclusive, hence offset + 4, and the file size becomes offset + 5 =
    // 5368709122. The ull suffix is needed because 5 << 30 does not fit an int.
    const uint64_t offset = (5ull << 30) - 3;
    EXPECT_EQ(send("PUT", "/alice/sparse.bin",
                   {{"Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(offset + 4) + "/*"}},
                   "HELLO")
                  .status,
              201);
    EXPECT_EQ(std::filesystem::file_size(emulator_->memberRoot("alice") + "/sparse.bin"), offset + 5);
    Reply tail = send("GET", "/alice/sparse.bin", {{"Range", "bytes=-5"}});
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, "HELLO");
    EXPECT_EQ(tail.header("content-range"),
              "bytes " + std::to_string(offset) + "-" + std::to_string(offset + 4) + "/" + std::to_string(offset + 5));
    // Starts at the file size, one past the last byte, so there is nothing to return.
    EXPECT_EQ(send("GET", "/alice/sparse.bin", {{"Range", "bytes=" + std::to_string(offset + 5) + "-"}}).status, 416);
    // The creation date comes with answers about an existing resource.
    EXPECT_TRUE(std::regex_match(tail.header("x-creationdate"), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));
    EXPECT_FALSE(send("GET", "/alice/none").has("x-creationdate"));
}

TEST_F(EmulatorWireTest, UnzipRefusesEscapingEntriesAndOverlayMerges) {
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC.txt";
    ASSERT_EQ(send("MKCOL", "/alice/arch/").status, 201);
    // Two entries stay inside the destination and two point outside it, by a parent step and by an
    // absolute path.
    ASSERT_EQ(send("PUT", "/alice/arch/a.zip", {},
                   zipOf({{"dir/inner/" + japanese, "nested"}, {"top.txt", "top"}, {"../escape.txt", "evil"},
                          {"/abs.txt", "evil"}}))
                  .status,
              201);
    Reply unzipped = send("POST", "/alice/arch/a.zip",
                          {{"X-Webdav-Method", "QDUNZIP"}, {"Destination", "/alice/arch"}, {"X-Unzip-Apply-Meta", "T"}});
    ASSERT_EQ(unzipped.status, 207);
    // Only entries that failed are listed: two responses for four entries, both 403. The good ones
    // are unpacked all the same, as the requests below show.
    EXPECT_EQ(count(unzipped.body, "<D:response>"), 2u) << unzipped.body;
    EXPECT_EQ(count(unzipped.body, "HTTP/1.1 403 Forbidden"), 2u) << unzipped.body;
    EXPECT_NE(unzipped.body.find("escape.txt"), std::string::npos);
    EXPECT_EQ(send("GET", "/alice/arch/dir/inner/%E6%97%A5%E6%9C%AC.txt").body, "nested");
    EXPECT_EQ(send("GET", "/alice/arch/top.txt").body, "top");
    EXPECT_FALSE(std::filesystem::exists(emulator_->memberRoot("alice") + "/escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(emulator_->localRoot + "/abs.txt"));

    // Overlay: the source's tree goes onto the target; what only the target holds stays.
    ASSERT_EQ(send("QDMKPATH", "/alice/target/inner/").status, 201);
    ASSERT_EQ(send("PUT", "/alice/target/keep.txt", {}, "kept").status, 201);
    Reply overlaid = send("POST", "/alice/arch/dir", {{"X-Webdav-Method", "QDOVERLAY"}, {"X-Target-Href", "/alice/target"}});
    ASSERT_EQ(overlaid.status, 207);
    EXPECT_EQ(count(overlaid.body, "<D:response>"), 0u) << overlaid.body;
    // The contents of dir land directly in the target, without a folder named dir: dir/inner/…
    // becomes target/inner/…. The last check shows that the source is copied, not moved.
    EXPECT_EQ(send("GET", "/alice/target/inner/%E6%97%A5%E6%9C%AC.txt").body, "nested");
    EXPECT_EQ(send("GET", "/alice/target/keep.txt").body, "kept");
    EXPECT_EQ(send("GET", "/alice/arch/dir/inner/%E6%97%A5%E6%9C%AC.txt").status, 200);
}

// https: the certificate is the run's, made for 127.0.0.1 and signed by caFile; litmus cannot
// check that (it verifies nothing), the library's stack does.
TEST_F(EmulatorWireTest, HTTPSServesACertificateOfTheRunsAuthority) {
    ServiceEmulatorOptions options;
    options.tls = true;
    start(options);
    if (!emulator_) return;
    std::filesystem::create_directories(emulator_->memberRoot("pub"));
    std::ofstream(emulator_->memberRoot("pub") + "/hello.txt") << "hello over tls";
    ASSERT_FALSE(emulator_->caFile.empty());
    EXPECT_EQ(emulator_->baseURL.rfind("https://127.0.0.1:", 0), 0u);
    // The CA file is a static setting of HTTPStream and would outlast this test. The destructor
    // resets it even when an assertion returns early.
    struct CAFileReset {
        ~CAFileReset() { qk::HTTPStream::setTrustedCAFile(std::nullopt); }
    } reset;
    qk::HTTPStream::setTrustedCAFile(emulator_->caFile);
    auto trusted = qk::test::runStream(
        qk::HTTPStream::createForRequest(*qk::HTTPMessage::createRequest("GET", emulator_->memberURL("pub") + "hello.txt")));
    ASSERT_TRUE(trusted.ended);
    EXPECT_EQ(trusted.response->statusCode(), 200);
    EXPECT_EQ(trusted.body, "hello over tls");

    qk::HTTPStream::setTrustedCAFile(std::nullopt);  // the system's authorities do not know the run's
    // The URL is the same as before and only the trusted authority has changed, so this failure
    // can be put down to the certificate check.
    auto refused = qk::test::runStream(
        qk::HTTPStream::createForRequest(*qk::HTTPMessage::createRequest("GET", emulator_->memberURL("pub") + "hello.txt")));
    EXPECT_TRUE(refused.failed);
}

}  // namespace
