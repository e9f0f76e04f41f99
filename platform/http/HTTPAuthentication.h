// Authentication objects of the HTTP stack, made from a 401 or 407 response and applied to
// request messages: Basic (RFC 7617) and Digest (RFC 7616: MD5 and SHA-256, their -sess
// forms, qop=auth with nc and cnonce, stale nonces). Computed here, never by the transport.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuindleKit/Object.h"
#include "platform/Secret.h"
#include "platform/http/HTTPMessage.h"

namespace qk {

// One challenge of a WWW-Authenticate or Proxy-Authenticate field.
struct HTTPChallenge {
    std::string scheme;                                       // as sent ("Digest")
    std::vector<std::pair<std::string, std::string>> params;  // names in lower case, values unquoted
    std::optional<std::string> param(std::string_view name) const;
};

// Every challenge of the field values, in order; malformed parts are skipped.
std::vector<HTTPChallenge> parseHTTPChallenges(const std::vector<std::string>& fieldValues);

class HTTPAuthentication : public Object {
public:
    enum class Scheme { Basic, Digest };

    // nullptr unless the response is a 401 or 407 with a challenge this stack answers. The
    // strongest one wins: Digest SHA-256, then Digest MD5, then Basic.
    static std::shared_ptr<HTTPAuthentication> createFromResponse(const HTTPMessage& response);

    bool isValid() const;
    bool isProxy() const { return proxy_; }
    Scheme scheme() const;
    std::optional<std::string> realm() const;
    bool isStale() const;
    // Basic and Digest both need a user name and a password and never an account domain.
    bool requiresUserNameAndPassword() const { return true; }
    bool requiresAccountDomain() const { return false; }

    // An origin challenge applies to requests for the same scheme, host and port as the
    // request it came from; a proxy challenge to requests of the same scheme (the proxy is
    // chosen per scheme). A response whose URL is unknown applies to no origin request.
    bool appliesToRequest(const HTTPMessage& request) const;

    // Sets "Authorization" (or "Proxy-Authorization") on the request. False when the object
    // is not valid, a user name or password is missing, or the answer cannot be carried
    // (a Basic user name with a colon, CR or LF in a credential).
    bool applyCredentials(HTTPMessage& request, const std::optional<std::string>& username,
                          const std::optional<std::string>& password,
                          const std::optional<std::string>& accountDomain = std::nullopt);

    // Takes the challenge of a later 401 or 407 to a request this object answered. A stale
    // Digest nonce is replaced and the object stays valid (the same credentials are sent
    // once more); a fresh challenge after credentials were applied means they were refused:
    // the object becomes invalid. Answers whether the object is valid afterwards.
    bool updateFromResponse(const HTTPMessage& response);

    // Whether the header value is one of the last answers this object made: a refusal that
    // quotes it was a refusal of these credentials (or of this nonce), not of another answer.
    bool didIssue(std::string_view headerValue) const;

    // Tests only: the client nonce of the following Digest answers (nullopt: random).
    static void _setClientNonceForTesting(const std::optional<std::string>& cnonce);

    std::string className() const override { return "HTTPAuthentication"; }
    std::string description() const override;

    HTTPAuthentication() = default;
    ~HTTPAuthentication() override;

private:
    struct Digest {
        std::string nonce, opaque, algorithm;  // algorithm upper case: MD5, SHA-256, MD5-SESS, SHA-256-SESS
        bool qopAuth = false, userhash = false, stale = false;
        uint32_t nonceCount = 0;
    };
    bool takeChallenge(const HTTPMessage& response);
    std::optional<std::string> answer(const HTTPMessage& request, const std::string& user, const std::string& pass);

    mutable std::mutex mutex_;
    bool proxy_ = false;
    bool valid_ = false;
    bool applied_ = false;
    Scheme scheme_ = Scheme::Basic;
    std::optional<std::string> realm_;
    std::string originURL_;  // URL of the request the challenge answered
    Digest digest_;
    std::vector<std::string> issued_;  // the last answers made, newest last
};

using HTTPAuthenticationRef = std::shared_ptr<HTTPAuthentication>;

// The request gets the header answering the challenge of the 401 (or 407) response for the
// user name and password; false when the response has no challenge this stack answers.
bool HTTPMessageAddAuthentication(HTTPMessage& request, const HTTPMessage& response, std::string_view username,
                                  std::string_view password);

}  // namespace qk
