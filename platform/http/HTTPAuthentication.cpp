/*
 * Turns the challenges of a 401 or 407 response into an Authorization or Proxy-Authorization
 * value. parseField splits the field text, bestChallenge ranks the results, takeChallenge copies
 * the winner into the object, and applyCredentials has answer compute the value for one request.
 * takeChallenge and answer take no lock: the first runs on objects still private to their creator,
 * the second under the lock applyCredentials holds. A later refusal goes to updateFromResponse,
 * which either adopts the new challenge or invalidates the object.
 */
#include "platform/http/HTTPAuthentication.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <memory>

#include "platform/http/HTTPURL.h"

namespace qk {

namespace {

// How many of its latest answers an authentication object remembers (see didIssue).
constexpr size_t kIssuedAnswersKept = 64;

using http::equalsIgnoringCase;
using http::toLower;

bool isTokenChar(char c) {
    return HTTPMessage::isToken(std::string_view(&c, 1));
}

// May leave i at s.size(), so callers test the bound again before they read s[i].
void skipSpace(std::string_view s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// The end of the token that starts at i; a result equal to i means that no token starts there.
size_t readToken(std::string_view s, size_t i) {
    while (i < s.size() && isTokenChar(s[i])) ++i;
    return i;
}

// A quoted string starting at s[i] == '"'; nullopt when it is not closed.
std::optional<std::string> readQuoted(std::string_view s, size_t& i) {
    std::string out;
    // Leaves i just past the closing quote. A backslash makes the next character literal, so
    // "a\"b" yields a"b instead of ending after the a.
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            out += s[++i];
        } else if (s[i] == '"') {
            ++i;
            return out;
        } else {
            out += s[i];
        }
    }
    return std::nullopt;
}

// Commas separate both challenges and parameters, so the '=' decides: a token followed by one is a
// parameter of the current challenge, a token without one starts a new challenge. Digest
// realm="a", nonce="b", Basic realm="c" gives two challenges, the first with two parameters.
void parseField(std::string_view s, std::vector<HTTPChallenge>& out) {
    size_t i = 0;
    // Points into out, whose elements may move when it grows, so it is set again after each
    // push_back.
    HTTPChallenge* current = nullptr;
    while (i < s.size()) {
        skipSpace(s, i);
        if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
        }
        size_t start = i, end = readToken(s, i);
        if (end == start) {
            // Not a token: skip to the next comma outside quotes.
            while (i < s.size() && s[i] != ',') {
                if (s[i] == '"') {
                    // An unclosed quote swallows the rest of the field; the challenges found
                    // before it are kept.
                    if (!readQuoted(s, i)) return;
                } else {
                    ++i;
                }
            }
            continue;
        }
        size_t j = end;
        skipSpace(s, j);
        if (current && j < s.size() && s[j] == '=') {
            // k - j counts the '=' signs: abc== gives 2 and is skipped, realm=x gives 1 and is
            // read. A single '=' with a comma or nothing after it is skipped too.
            size_t k = j;
            while (k < s.size() && s[k] == '=') ++k;
            size_t after = k;
            skipSpace(s, after);
            if (k - j > 1 || after >= s.size() || s[after] == ',') {
                i = after;  // a token68 form ("abc=="): nothing this stack reads
                continue;
            }
            std::string value;
            if (s[after] == '"') {
                auto quoted = readQuoted(s, after);
                if (!quoted) return;
                value = *quoted;
            } else {
                size_t vend = readToken(s, after);
                value = std::string(s.substr(after, vend - after));
                after = vend;
            }
            // Lower case here lets param compare names exactly. A repeated name is stored again,
            // and param returns the first.
            current->params.emplace_back(toLower(s.substr(start, end - start)), value);
            i = after;
            continue;
        }
        // A new challenge: its scheme, then perhaps a first parameter right after a blank.
        out.push_back(HTTPChallenge{std::string(s.substr(start, end - start)), {}});
        current = &out.back();
        i = end;
    }
}

// The lowercase hexadecimal digest of the parts joined, without ever joining them (a part may
// be the password); nullopt when the digest cannot be computed.
std::optional<std::string> hexDigest(const EVP_MD* md, std::initializer_list<std::string_view> parts) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return std::nullopt;
    for (std::string_view part : parts)
        if (EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    static const char* kHex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA7 becomes "a7".
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    // The digest may be HA1, which is as good as the password. A plain memset of a dying buffer
    // could be optimised away; this call is not.
    OPENSSL_cleanse(digest, sizeof digest);
    return out;
}

std::string base64(std::string_view text) {
    // EVP_EncodeBlock writes four characters for each started group of three bytes, then a NUL,
    // hence the + 1: 4 bytes of text need 4 * 2 + 1 = 9. Its count leaves out the NUL, which the
    // resize drops.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The inverse of readQuoted: a"b becomes "a\"b", so a quote in a name or realm cannot end the
// parameter early.
std::string quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Whether answer can handle this Digest challenge. A missing algorithm counts as MD5, a nonce is
// required, and a qop list, if sent, must offer auth. *sha256 is written only when the result is
// true.
bool supportedDigest(const HTTPChallenge& c, bool* sha256) {
    std::string algorithm = c.param("algorithm") ? toLower(*c.param("algorithm")) : "md5";
    if (algorithm != "md5" && algorithm != "md5-sess" && algorithm != "sha-256" && algorithm != "sha-256-sess")
        return false;
    if (!c.param("nonce")) return false;
    if (auto qop = c.param("qop")) {
        bool auth = false;
        size_t i = 0;
        std::string q = toLower(*qop);
        // For "auth-int, auth" the pieces are auth-int and, once trimmed, auth, which sets the
        // flag. An empty list gives one empty piece, which matches nothing, so the challenge is
        // refused.
        while (i <= q.size()) {
            size_t comma = q.find(',', i);
            std::string item = q.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.erase(0, 1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
            auth = auth || item == "auth";
            if (comma == std::string::npos) break;
            i = comma + 1;
        }
        if (!auth) return false;  // auth-int only
    }
    *sha256 = algorithm.starts_with("sha-256");
    return true;
}

// The best challenge of the response: Digest SHA-256, Digest MD5, Basic; nullptr for none.
const HTTPChallenge* bestChallenge(const std::vector<HTTPChallenge>& challenges) {
    const HTTPChallenge* best = nullptr;
    int bestRank = 0;
    for (const auto& c : challenges) {
        int rank = 0;
        bool sha256 = false;
        if (equalsIgnoringCase(c.scheme, "Digest") && supportedDigest(c, &sha256))
            rank = sha256 ? 3 : 2;
        else if (equalsIgnoringCase(c.scheme, "Basic"))
            rank = 1;
        // Strictly greater: the first of equal challenges wins, and rank 0 (an unknown scheme or
        // an unsupported Digest) is never chosen. The result points into challenges, which must
        // outlive it.
        if (rank > bestRank) {
            best = &c;
            bestRank = rank;
        }
    }
    return best;
}

bool hasControl(std::string_view text) { return !HTTPMessage::isSafeFieldValue(text); }

// A process-wide override read by the Digest answers of every object, so it has a mutex of its own
// apart from theirs.
struct TestNonce {
    std::mutex mutex;
    std::optional<std::string> cnonce;
};

TestNonce& testNonce() {
    static TestNonce* shared = new TestNonce;
    return *shared;
}

}  // namespace

std::optional<std::string> HTTPChallenge::param(std::string_view name) const {
    for (const auto& [n, v] : params)
        if (n == name) return v;
    return std::nullopt;
}

// Each field is parsed on its own: a parameter at the start of one never joins the last challenge
// of the field before.
std::vector<HTTPChallenge> parseHTTPChallenges(const std::vector<std::string>& fieldValues) {
    std::vector<HTTPChallenge> out;
    for (const auto& value : fieldValues) parseField(value, out);
    return out;
}

std::shared_ptr<HTTPAuthentication> HTTPAuthentication::createFromResponse(const HTTPMessage& response) {
    auto auth = std::make_shared<HTTPAuthentication>();
    if (!auth->takeChallenge(response)) return nullptr;
    return auth;
}

// Members change only once a usable challenge is found, so a false result leaves the object as it
// was.
bool HTTPAuthentication::takeChallenge(const HTTPMessage& response) {
    if (response.isRequest() || (response.statusCode() != 401 && response.statusCode() != 407)) return false;
    bool proxy = response.statusCode() == 407;
    auto challenges =
        parseHTTPChallenges(response.headerFieldValues(proxy ? "Proxy-Authenticate" : "WWW-Authenticate"));
    const HTTPChallenge* c = bestChallenge(challenges);
    if (!c) return false;
    proxy_ = proxy;
    originURL_ = response.url();
    realm_ = c->param("realm");
    if (equalsIgnoringCase(c->scheme, "Basic")) {
        scheme_ = Scheme::Basic;
        digest_ = Digest();
    } else {
        scheme_ = Scheme::Digest;
        // A new Digest starts with nonceCount 0: the first answer to its nonce carries
        // nc=00000001.
        Digest d;
        // Dereferenced without a test because supportedDigest let no Digest challenge without a
        // nonce through.
        d.nonce = *c->param("nonce");
        d.opaque = c->param("opaque").value_or("");
        std::string algorithm = c->param("algorithm").value_or("MD5");
        // answer looks for "SHA-256" and "-SESS" in upper case. The cast matters: toupper is
        // undefined for negative values.
        for (char& ch : algorithm) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        d.algorithm = algorithm;
        // Presence is enough, since supportedDigest has refused a list without auth.
        d.qopAuth = c->param("qop").has_value();
        d.userhash = c->param("userhash") && equalsIgnoringCase(*c->param("userhash"), "true");
        d.stale = c->param("stale") && equalsIgnoringCase(*c->param("stale"), "true");
        digest_ = d;
    }
    valid_ = true;
    return true;
}

bool HTTPAuthentication::isValid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

HTTPAuthentication::Scheme HTTPAuthentication::scheme() const {
    std::lock_guard lock(mutex_);
    return scheme_;
}

std::optional<std::string> HTTPAuthentication::realm() const {
    std::lock_guard lock(mutex_);
    return realm_;
}

bool HTTPAuthentication::isStale() const {
    std::lock_guard lock(mutex_);
    return scheme_ == Scheme::Digest && digest_.stale;
}

bool HTTPAuthentication::appliesToRequest(const HTTPMessage& request) const {
    std::lock_guard lock(mutex_);
    // Asked for every request: the endpoints are compared in place, nothing copied.
    auto target = http::parseOrigin(request.url());
    if (!request.isRequest() || !target) return false;
    auto origin = http::parseOrigin(originURL_);
    const bool sameScheme = origin && http::equalsIgnoringCase(origin->scheme, target->scheme);
    // A proxy challenge whose URL cannot be parsed applies to any scheme. Below, sameScheme is
    // true only when origin has a value, which guards the dereferences.
    if (proxy_) return !origin || sameScheme;
    return sameScheme && http::equalsIgnoringCase(origin->host, target->host) && origin->port == target->port;
}

std::optional<std::string> HTTPAuthentication::answer(const HTTPMessage& request, const std::string& user,
                                                      const std::string& pass) {
    if (scheme_ == Scheme::Basic) {
        // The receiver splits at the first colon, so one in the user name would move the boundary,
        // while one in the password does no harm.
        if (user.find(':') != std::string::npos) return std::nullopt;  // RFC 7617: cannot be carried
        WipedString plain(user + ":" + pass);
        return "Basic " + base64(plain.str());
    }
    auto url = http::parseURL(request.url());
    if (!url) return std::nullopt;
    // The request target as the proxy or server sees it.
    std::string uri = url->target;
    if (proxy_) uri = url->isHTTPS() ? url->authority() : request.url().substr(0, request.url().find('#'));

    const bool sha256 = digest_.algorithm.starts_with("SHA-256");
    const bool sess = digest_.algorithm.ends_with("-SESS");
    const EVP_MD* md = sha256 ? EVP_sha256() : EVP_md5();
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) return std::nullopt;
    // MD5 only shapes the 16 random bytes into 32 hexadecimal digits here; the unpredictability
    // comes from RAND_bytes.
    auto randomHex = hexDigest(EVP_md5(), {std::string_view(reinterpret_cast<char*>(random), sizeof random)});
    if (!randomHex) return std::nullopt;
    std::string cnonce = *randomHex;
    {
        std::lock_guard lock(testNonce().mutex);
        if (testNonce().cnonce) cnonce = *testNonce().cnonce;
    }
    const std::string realm = realm_.value_or("");

    // HA1 stands in for the password: it is wiped like one.
    WipedString ha1;
    {
        auto plain = hexDigest(md, {user, ":", realm, ":", pass});
        if (!plain) return std::nullopt;
        ha1 = WipedString(std::move(*plain));
    }
    if (sess) {
        auto session = hexDigest(md, {ha1.str(), ":", digest_.nonce, ":", cnonce});
        if (!session) return std::nullopt;
        ha1 = WipedString(std::move(*session));
    }
    // A tunnelled request is answered in the proxy's CONNECT.
    const std::string method = proxy_ && url->isHTTPS() ? "CONNECT" : request.method();
    // The uri hashed here must be the one sent in the header below, or the server computes another
    // response.
    auto ha2 = hexDigest(md, {method, ":", uri});
    if (!ha2) return std::nullopt;
    char nc[9];
    // Eight digits and the NUL fill nc exactly. The number sent is one ahead of nonceCount: the
    // third answer to a nonce carries 00000003.
    std::snprintf(nc, sizeof nc, "%08x", digest_.nonceCount + 1);
    auto response = digest_.qopAuth
                        ? hexDigest(md, {ha1.str(), ":", digest_.nonce, ":", nc, ":", cnonce, ":auth:", *ha2})
                        : hexDigest(md, {ha1.str(), ":", digest_.nonce, ":", *ha2});
    if (!response) return std::nullopt;
    std::optional<std::string> userField = user;
    // The hash replaces the name only in the header; HA1 above keeps the plain user name.
    if (digest_.userhash) userField = hexDigest(md, {user, ":", realm});
    if (!userField) return std::nullopt;
    // Counted only after the last early return, so a failed computation uses up no number, while
    // the next answer to this nonce carries a higher one.
    ++digest_.nonceCount;

    std::string out = "Digest username=" + quote(*userField);
    out += ", realm=" + quote(realm) + ", nonce=" + quote(digest_.nonce) + ", uri=" + quote(uri);
    // algorithm, qop and nc go out without quotes, the form RFC 7616 asks of clients.
    out += ", algorithm=" + digest_.algorithm + ", response=" + quote(*response);
    if (!digest_.opaque.empty()) out += ", opaque=" + quote(digest_.opaque);
    if (digest_.qopAuth) out += ", qop=auth, nc=" + std::string(nc) + ", cnonce=" + quote(cnonce);
    if (digest_.userhash) out += ", userhash=true";
    return out;
}

bool HTTPAuthentication::applyCredentials(HTTPMessage& request, const std::optional<std::string>& username,
                                          const std::optional<std::string>& password,
                                          const std::optional<std::string>&) {
    // Held across answer, so two threads sharing this object cannot send the same nonce count.
    std::lock_guard lock(mutex_);
    if (!valid_ || !username || !password || !request.isRequest()) return false;
    if (hasControl(*username) || hasControl(*password)) return false;
    auto value = answer(request, *username, *password);
    // setHeaderField replaces an earlier answer, so a request sent again carries just the new one.
    if (!value || !request.setHeaderField(proxy_ ? "Proxy-Authorization" : "Authorization", *value)) {
        wipe(value);
        return false;
    }
    // From here on, a challenge that is not stale counts as a refusal in updateFromResponse.
    applied_ = true;
    // With 64 answers kept, the 65th wipes and drops the oldest.
    if (issued_.size() >= kIssuedAnswersKept) {
        wipe(issued_.front());
        issued_.erase(issued_.begin());
    }
    issued_.push_back(std::move(*value));
    return true;
}

bool HTTPAuthentication::didIssue(std::string_view headerValue) const {
    std::lock_guard lock(mutex_);
    return std::find(issued_.begin(), issued_.end(), headerValue) != issued_.end();
}

HTTPAuthentication::~HTTPAuthentication() {
    // A Basic answer is the password in reversible base64, so remembered answers are wiped like
    // secrets.
    for (auto& value : issued_) wipe(value);
}

bool HTTPAuthentication::updateFromResponse(const HTTPMessage& response) {
    std::lock_guard lock(mutex_);
    // Another status, such as 200, or 407 for an origin challenge, says nothing about these
    // credentials and changes nothing.
    if (response.statusCode() != (proxy_ ? 407 : 401)) return valid_;
    HTTPAuthentication fresh;
    if (!fresh.takeChallenge(response)) {
        valid_ = false;
        return false;
    }
    // Both sides must be Digest: a stale flag cannot excuse credentials that were refused under
    // Basic.
    bool stale = fresh.scheme_ == Scheme::Digest && fresh.digest_.stale && scheme_ == Scheme::Digest;
    if (applied_ && !stale) {
        valid_ = false;  // the credentials were refused
        return false;
    }
    // Reached with a stale nonce, or when no credentials were applied yet. The copied Digest
    // restarts the nonce count at 0, as a new nonce needs.
    scheme_ = fresh.scheme_;
    realm_ = fresh.realm_;
    digest_ = fresh.digest_;
    // A response without a URL keeps the known origin, so appliesToRequest goes on working.
    if (!fresh.originURL_.empty()) originURL_ = fresh.originURL_;
    applied_ = false;
    valid_ = true;
    return true;
}

std::string HTTPAuthentication::description() const {
    std::lock_guard lock(mutex_);
    return std::string("<HTTPAuthentication ") + (scheme_ == Scheme::Basic ? "Basic" : "Digest " + digest_.algorithm) +
           " realm=" + realm_.value_or("(null)") + (proxy_ ? " proxy" : "") + (valid_ ? "" : " invalid") + ">";
}

void HTTPAuthentication::_setClientNonceForTesting(const std::optional<std::string>& cnonce) {
    std::lock_guard lock(testNonce().mutex);
    testNonce().cnonce = cnonce;
}

bool HTTPMessageAddAuthentication(HTTPMessage& request, const HTTPMessage& response, std::string_view username,
                                  std::string_view password) {
    // The object lives for this call only, so each Digest answer made here has nonce count 1.
    // Several requests under one nonce need an HTTPAuthentication that is kept.
    auto auth = HTTPAuthentication::createFromResponse(response);
    return auth && auth->applyCredentials(request, std::string(username), std::string(password));
}

}  // namespace qk
