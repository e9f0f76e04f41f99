/*
 * Small blocking HTTP/1.1 GET clients for a server on the loopback address; they return the number
 * of body bytes received, or -1 on failure. Each entry point connects, wraps the socket or TLS
 * session in an object with `read` and `writeAll`, and hands it to templates written against those
 * two calls. One read can bring in the head together with body bytes, so the `buffer` and `filled`
 * pair is passed along and must be used up before the connection is read again. Chunked answers
 * are refused, since nothing here decodes them.
 */
#include "bench/Limits.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/Files.h"

namespace qk::bench {

namespace {

// Gives an empty descriptor when the socket cannot be made or connected, so callers test the
// result before use. The TCP_NODELAY result is ignored because the option affects only timing:
// small requests leave without waiting for earlier data to be acknowledged.
qk::FileDescriptor connectLoopback(uint16_t port) {
    qk::FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    int one = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A plain socket and a TLS connection seen the same way: read some bytes (0 at the end, -1 on
// an error) and write all of a buffer.
struct PlainConnection {
    // Borrowed: the caller's FileDescriptor must outlive this object.
    int fd;
    ssize_t read(uint8_t* buffer, size_t capacity) {
        ssize_t n;
        do n = ::recv(fd, buffer, capacity, 0);
        while (n < 0 && errno == EINTR);
        return n;
    }
    bool writeAll(std::string_view bytes) {
        while (!bytes.empty()) {
            // `send` may accept only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a closed connection into an error return instead of a SIGPIPE that would end the
            // process.
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
};

struct TLSConnection {
    SSL* ssl;
    ssize_t read(uint8_t* buffer, size_t capacity) {
        size_t n = 0;
        if (SSL_read_ex(ssl, buffer, capacity, &n) == 1) return static_cast<ssize_t>(n);
        int error = SSL_get_error(ssl, 0);
        // Only the peer's TLS close message counts as the end. A TCP connection that just stops
        // gives -1, so a cut-off body without a Content-Length is not taken for a complete one.
        return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    bool writeAll(std::string_view bytes) {
        size_t n = 0;
        // Without partial-write mode, on a blocking socket, one successful call has written the
        // whole buffer, so no loop is needed.
        return SSL_write_ex(ssl, bytes.data(), bytes.size(), &n) == 1 && n == bytes.size();
    }
};

bool writeAllToFile(int fd, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// What the clients read from a response head: the status and the Content-Length (-1 when
// absent). Header names are matched without regard to case, values trimmed.
struct Head {
    int status = 0;
    int64_t contentLength = -1;
    bool chunked = false;
};

// Expects the head without its final blank line. "HTTP/1.1 200 OK" gives 200 from the three
// characters after the first space; a status that does not parse to a positive number fails. Lines
// without a colon are skipped.
bool parseHead(std::string_view head, Head* out) {
    auto lineEnd = head.find("\r\n");
    std::string_view statusLine = head.substr(0, lineEnd);
    auto space = statusLine.find(' ');
    if (statusLine.rfind("HTTP/", 0) != 0 || space == std::string_view::npos) return false;
    out->status = std::atoi(std::string(statusLine.substr(space + 1, 3)).c_str());
    size_t at = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        auto end = head.find("\r\n", at);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(at, end - at);
        at = end + 2;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(0, colon));
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (name == "content-length") out->contentLength = std::strtoll(std::string(value).c_str(), nullptr, 10);
        if (name == "transfer-encoding" && value != "identity") out->chunked = true;
    }
    return out->status > 0;
}

// Reads until the blank line that ends the head. The bytes after it stay at the front of the
// buffer (`filled` counts them). False on an error, an early end or a head over the buffer.
template <class Connection>
bool readHead(Connection& connection, std::vector<uint8_t>& buffer, size_t& filled, Head* head) {
    size_t scanned = 0;
    for (;;) {
        std::string_view seen(reinterpret_cast<const char*>(buffer.data()), filled);
        // The four-byte terminator may be split between reads, so the search steps back three
        // bytes. If 100 bytes were scanned and they end in "\r\n\r", the search resumes at 97 and
        // finds the match once the "\n" arrives.
        auto end = seen.find("\r\n\r\n", scanned > 3 ? scanned - 3 : 0);
        if (end != std::string_view::npos) {
            // `end + 2` keeps the line break of the last header line and drops the blank line.
            if (!parseHead(seen.substr(0, end + 2), head)) return false;
            size_t bodyStart = end + 4;
            std::memmove(buffer.data(), buffer.data() + bodyStart, filled - bodyStart);
            filled -= bodyStart;
            return true;
        }
        scanned = filled;
        // The buffer never grows. Reading with no room left would also return 0 and look like an
        // end of the connection.
        if (filled == buffer.size()) return false;
        ssize_t n = connection.read(buffer.data() + filled, buffer.size() - filled);
        if (n <= 0) return false;
        filled += static_cast<size_t>(n);
    }
}

// Gathers the body into full buffers before writing, so small reads do not each cost a file write.
// With a buffer of 8, a length of 10 and 3 bytes left over from the head, it reads 5, writes 8,
// reads 2 and writes 2. A failure part way leaves the partial file in place.
template <class Connection>
int64_t getToFile(Connection& connection, const std::string& path, const std::string& file) {
    if (!connection.writeAll("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) return -1;
    std::vector<uint8_t> buffer(kFileChunk);
    size_t filled = 0;
    Head head;
    if (!readHead(connection, buffer, filled, &head) || head.status != 200 || head.chunked) return -1;
    qk::FileDescriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out) return -1;
    int64_t total = 0;
    // Counts bytes still in the buffer as well as those written, so reading stops without waiting
    // for the server to close. Without a Content-Length it stays false and only the end of the
    // connection finishes the body.
    auto complete = [&] { return head.contentLength >= 0 && total + static_cast<int64_t>(filled) >= head.contentLength; };
    // An empty body whose length is given as 0 skips the loop, leaving an empty file and a total
    // of 0.
    for (bool atEnd = complete(); !atEnd || filled > 0;) {
        if (!atEnd && filled < buffer.size()) {
            ssize_t n = connection.read(buffer.data() + filled, buffer.size() - filled);
            if (n < 0) return -1;
            filled += static_cast<size_t>(n);
            atEnd = n == 0 || complete();
        }
        if (filled == buffer.size() || atEnd) {
            if (!writeAllToFile(out.get(), buffer.data(), filled)) return -1;
            total += static_cast<int64_t>(filled);
            filled = 0;
        }
    }
    // Closing can report a write error that earlier writes did not, so its result decides success
    // too.
    if (out.close() != 0) return -1;
    // A body shorter or longer than the announced length fails; with no length announced, whatever
    // arrived is accepted.
    return head.contentLength < 0 || total == head.contentLength ? total : -1;
}

struct SSLContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SSLFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace

int64_t rawGetToFile(uint16_t port, const std::string& path, const std::string& file) {
    auto socket = connectLoopback(port);
    if (!socket) return -1;
    PlainConnection connection{socket.get()};
    return getToFile(connection, path, file);
}

// Fetches the paths one after another on a single connection and discards the bodies; one failure
// gives up the whole run. The next request is sent only after the previous body is used up.
int64_t rawKeepAliveGets(uint16_t port, const std::vector<std::string>& paths) {
    auto socket = connectLoopback(port);
    if (!socket) return -1;
    PlainConnection connection{socket.get()};
    std::vector<uint8_t> buffer(64 * 1024);
    size_t filled = 0;  // bytes of the next answer already read
    int64_t total = 0;
    for (const auto& path : paths) {
        if (!connection.writeAll("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return -1;
        Head head;
        // A length is required here: the connection stays open between answers, so its end cannot
        // mark the end of a body.
        if (!readHead(connection, buffer, filled, &head) || head.status != 200 || head.chunked || head.contentLength < 0)
            return -1;
        auto remaining = static_cast<size_t>(head.contentLength);
        for (;;) {
            // With 14 bytes buffered and 10 remaining, 10 are dropped and 4 move to the front for
            // the next `readHead`.
            size_t take = std::min(remaining, filled);
            std::memmove(buffer.data(), buffer.data() + take, filled - take);
            filled -= take;
            remaining -= take;
            if (remaining == 0) break;
            // Reached only when the buffer is empty, because `take` was then all of `filled`;
            // reading to the front overwrites nothing.
            ssize_t n = connection.read(buffer.data(), buffer.size());
            if (n <= 0) return -1;
            filled = static_cast<size_t>(n);
        }
        total += head.contentLength;
    }
    return total;
}

int64_t tlsGetToFile(uint16_t port, const std::string& path, const std::string& caFile, const std::string& file) {
    std::unique_ptr<SSL_CTX, SSLContextFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context || SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr) != 1) return -1;
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    std::unique_ptr<SSL, SSLFree> ssl(SSL_new(context.get()));
    if (!ssl) return -1;
    // SSL_VERIFY_PEER alone checks the certificate chain; this adds the address the certificate
    // must name, and has to be set before the handshake.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1");
    auto socket = connectLoopback(port);
    // SSL_set_fd does not take over the descriptor; `socket` still owns it and must stay open
    // until after SSL_shutdown.
    if (!socket || SSL_set_fd(ssl.get(), socket.get()) != 1 || SSL_connect(ssl.get()) != 1) {
        // OpenSSL's error queue belongs to the thread, and entries left behind could mislead
        // SSL_get_error in a later transfer.
        ERR_clear_error();
        return -1;
    }
    TLSConnection connection{ssl.get()};
    int64_t total = getToFile(connection, path, file);
    SSL_shutdown(ssl.get());
    ERR_clear_error();
    return total;
}

}  // namespace qk::bench
