#include "dav/DAVAuthenticator.h"

#include "dav/DAVRequest.h"
#include "platform/http/HTTPAuthentication.h"

const DAVChallengeKind kDAVServerChallenge{401, "Authorization", ZV_kDAVErrorAuthenticationFailed, 5};
const DAVChallengeKind kDAVProxyChallenge{407, "Proxy-Authorization", ZV_kDAVErrorProxyAuthenticationFailed, 5};

bool DAVChallengeIsStale(const qk::HTTPMessage& response) {
    auto challenge = qk::HTTPAuthentication::createFromResponse(response);
    return challenge && challenge->isStale();
}

ZV_AYErrorRef DAVAnswerChallenge(DAVChallengeSide& side, qk::HTTPMessage& message, ZV_DAVRequest& request) {
    const DAVChallengeKind& kind = side.kind();
    const auto challenge = request.lastResponseMessage();
    const auto refusedRequest = request.lastRequestMessage();
    const bool challenged = challenge && refusedRequest && challenge->statusCode() == kind.status;

    if (!challenged) {
        // No challenge to meet: a kept answer that applies goes along unasked.
        if (side.mayAnswer(message)) side.applyKept(message);
        return nullptr;
    }
    if (!side.mayAnswer(message)) return ZV_DAVError(kind.failureCode);

    // Every challenge counts once, whatever answers it.
    const int32_t attempt = request.attemptForHTTPCode(kind.status);
    if (attempt >= kind.maxChallenges) return ZV_DAVError(kind.failureCode);

    const auto refused = refusedRequest->headerField(kind.answerHeader);
    if (refused && side.keptIssued(message, *refused)) {
        // Our own answer came back refused: a stale nonce is renewed and the same credentials
        // go again; anything else means the credentials were refused.
        if (DAVChallengeIsStale(*challenge) && side.renewKept(message, challenge) && side.applyKept(message))
            return nullptr;
        side.forgetKept(message);
    } else if (side.applyKept(message) && message.headerField(kind.answerHeader) != refused) {
        // Another request answered the challenge in the meantime.
        return nullptr;
    }
    message.removeHeaderField(kind.answerHeader);
    if (!side.answerFresh(attempt, challenge, message) || !message.headerField(kind.answerHeader)) {
        message.removeHeaderField(kind.answerHeader);
        return ZV_DAVError(kind.failureCode);
    }
    return nullptr;
}
