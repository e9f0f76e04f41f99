// URLs: absolute and relative parsing, resolution against a base, the lenient reader and the
// helpers built on it, and the HTTP stack's own URL reader. The input is "base\nreference";
// without a line break the whole input is tried both ways.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "QuindleKit/URL.h"
#include "platform/UTF8.h"
#include "platform/http/HTTPURL.h"
#include "runtime/URLHelpers.h"

namespace {

void checkComponents(const qk::URL& url) {
    (void)url.scheme();
    (void)url.user();
    (void)url.password();
    (void)url.host();
    (void)url.port();
    (void)url.path();
    (void)url.query();
    (void)url.fragment();
    (void)ZV_uri(url);
    // The recomposed text is a URL again, and the same one.
    const std::string text = url.absoluteString();
    auto again = qk::URL::parse(text);
    QK_FUZZ_EXPECT(again);
    QK_FUZZ_EXPECT(again->absoluteString() == text);
}

void fuzzOne(std::string_view text, const qk::URL* base) {
    if (auto url = qk::URL::parse(text, base)) {
        if (base) QK_FUZZ_EXPECT(url->isAbsolute());
        checkComponents(*url);
    }
    if (auto dirty = ZV_URLWithDirtyString(text)) {
        checkComponents(*dirty);
        qk::URLRef ref = dirty;
        (void)ZV_URLWithoutPassword(ref);
        (void)ZV_URLWithUsername(ref, std::string("fuzz user"));
    }
    if (auto parts = qk::http::parseURL(text)) {
        QK_FUZZ_EXPECT(parts->scheme == "http" || parts->scheme == "https");
        QK_FUZZ_EXPECT(!parts->target.empty());
        (void)parts->authority();
    }
    (void)qk::URL::decodePercentEscapes(text);
    const std::string unquoted = ZV_stringByURLUnquoting(text);
    // Quoting and unquoting give the text back whenever the text is UTF-8.
    if (qk::isValidUTF8(text)) QK_FUZZ_EXPECT(ZV_stringByURLUnquoting(ZV_stringByURLQuoting(text)) == text);
    (void)unquoted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool silenced = qk_fuzz::silenceLog();
    (void)silenced;

    std::string_view input(reinterpret_cast<const char*>(bytes), size);
    const size_t newline = input.find('\n');
    if (newline == std::string_view::npos) {
        fuzzOne(input, nullptr);
        return 0;
    }
    std::string_view baseText = input.substr(0, newline);
    std::string_view reference = input.substr(newline + 1);
    fuzzOne(baseText, nullptr);
    fuzzOne(reference, nullptr);
    auto base = qk::URL::parse(baseText);
    if (base && base->isAbsolute()) fuzzOne(reference, &*base);
    return 0;
}
