// WWW-Authenticate and Proxy-Authenticate values: each line of the input is one field value.
// The challenges are parsed, then answered with fixed credentials by an origin (401) and a
// proxy (407) authentication object, and answered again after the same challenge returns.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/http/HTTPAuthentication.h"
#include "platform/http/HTTPMessage.h"

namespace {

constexpr const char* kUser = "fuzz-user";
constexpr const char* kPassword = "fuzz-Secret-9c1e";

// Set while the input holds the password text: the challenge may then echo it anywhere.
bool inputHoldsPassword = false;

bool installLogCheck() {
    // No line of the log may carry the password.
    qk::setLogSink([](qk::LogPriority, const std::string& line) {
        if (!inputHoldsPassword && line.find(kPassword) != std::string::npos)
            qk_fuzz::fail("the password reached the log");
    });
    qk::HTTPAuthentication::_setClientNonceForTesting(std::string("0a4f113b"));
    return true;
}

void answer(const std::vector<std::string>& values, bool proxy) {
    const char* field = proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
    auto response = qk::HTTPMessage::createResponse(proxy ? 407 : 401, proxy ? "HTTP/1.1 407 Proxy Authentication Required"
                                                                             : "HTTP/1.1 401 Unauthorized");
    response->setURL("http://dav.example:8080/member/dir/file.txt");
    for (const auto& value : values) (void)response->addHeaderField(field, value);

    auto auth = qk::HTTPAuthentication::createFromResponse(*response);
    if (!auth) return;
    QK_FUZZ_EXPECT(auth->isValid());
    QK_FUZZ_EXPECT(auth->isProxy() == proxy);
    (void)auth->realm();
    (void)auth->isStale();
    if (!inputHoldsPassword) QK_FUZZ_EXPECT(auth->description().find(kPassword) == std::string::npos);

    const char* answerField = proxy ? "Proxy-Authorization" : "Authorization";
    for (const char* url : {"http://dav.example:8080/member/dir/file.txt?q=1#frag", "https://dav.example/x"}) {
        auto request = qk::HTTPMessage::createRequest("PROPFIND", url);
        QK_FUZZ_EXPECT(request);
        (void)auth->appliesToRequest(*request);
        if (auth->applyCredentials(*request, std::string(kUser), std::string(kPassword))) {
            auto header = request->headerField(answerField);
            QK_FUZZ_EXPECT(header);
            QK_FUZZ_EXPECT(auth->didIssue(*header));
            // Basic carries the password encoded; Digest never carries it at all.
            if (auth->scheme() == qk::HTTPAuthentication::Scheme::Digest && !inputHoldsPassword)
                QK_FUZZ_EXPECT(header->find(kPassword) == std::string::npos);
            QK_FUZZ_EXPECT(request->description().find(*header) == std::string::npos);
        }
    }
    // The same challenge again: refused credentials, unless it marks the nonce stale.
    (void)auth->updateFromResponse(*response);
    auto request = qk::HTTPMessage::createRequest("GET", "http://dav.example:8080/member/");
    (void)auth->applyCredentials(*request, std::string(kUser), std::string(kPassword));
    (void)qk::HTTPMessageAddAuthentication(*request, *response, kUser, kPassword);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool installed = installLogCheck();
    (void)installed;

    std::string_view input(reinterpret_cast<const char*>(bytes), size);
    inputHoldsPassword = input.find(kPassword) != std::string_view::npos;
    std::vector<std::string> values;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        values.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }

    // Quoted text is unescaped, so a parameter may spell the password without the input doing so.
    for (const auto& challenge : qk::parseHTTPChallenges(values)) {
        (void)challenge.param("realm");
        (void)challenge.param("nonce");
        for (const auto& [name, value] : challenge.params)
            if (value.find(kPassword) != std::string::npos) inputHoldsPassword = true;
    }
    answer(values, false);
    answer(values, true);
    return 0;
}
