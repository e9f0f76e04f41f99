// The one authentication engine of the message builder, for server (401) and proxy (407)
// challenges alike. The challenge answered is always the one in the response of the
// previous exchange of the same request; each challenge counts once, and its count is the
// attempt number passed to the host's delegate. A refusal of our own answer either renews
// a stale nonce (same credentials, once more) or drops the kept answer and asks for new
// credentials.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/http/HTTPMessage.h"
#include "QuindleKit/AYError.h"

class ZV_DAVRequest;

// What tells a server challenge from a proxy challenge.
struct DAVChallengeKind {
    int status;                // 401 or 407
    const char* answerHeader;  // "Authorization" or "Proxy-Authorization"
    int32_t failureCode;       // "DAVErrorDomain" code of a challenge that cannot be answered
    int32_t maxChallenges;     // how many challenges of this kind one request answers
};
extern const DAVChallengeKind kDAVServerChallenge;
extern const DAVChallengeKind kDAVProxyChallenge;

// Where the answers of one kind are kept and where new credentials come from.
class DAVChallengeSide {
public:
    virtual ~DAVChallengeSide() = default;
    virtual const DAVChallengeKind& kind() const = 0;
    // Whether answers may go with this message at all (server credentials stay with the
    // session's own origin).
    virtual bool mayAnswer(const qk::HTTPMessage& message) const = 0;
    // Puts the kept answer that applies to the message on it; true when there was one.
    virtual bool applyKept(qk::HTTPMessage& message) = 0;
    // Whether the kept answer that applies to the message made this (refused) header value.
    virtual bool keptIssued(const qk::HTTPMessage& message, const std::string& refusedValue) = 0;
    // The kept answer takes the fresh nonce of a stale challenge; true when it can answer again.
    virtual bool renewKept(const qk::HTTPMessage& message, const qk::HTTPMessageRef& challenge) = 0;
    // Drops the kept answer the peer refused.
    virtual void forgetKept(const qk::HTTPMessage& message) = 0;
    // Finds credentials for the challenge (attempt 0 for the first challenge of the request),
    // puts the answer on the message and keeps it; false when there is no answer.
    virtual bool answerFresh(int32_t attempt, const qk::HTTPMessageRef& challenge, qk::HTTPMessage& message) = 0;
};

// Puts the right answer on the message being built for the request's next exchange; nullptr,
// or the "DAVErrorDomain" error of the kind.
ZV_AYErrorRef DAVAnswerChallenge(DAVChallengeSide& side, qk::HTTPMessage& message, ZV_DAVRequest& request);

// Whether the response's challenge of the kind says that the nonce of our answer went stale
// (the credentials themselves were not refused).
bool DAVChallengeIsStale(const qk::HTTPMessage& response);
