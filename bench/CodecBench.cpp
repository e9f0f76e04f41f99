// In-memory work of the library against the library a host would call for the same job: our
// MD5 and base64 against libcrypto, our gzip framing against zlib's own, the WebDAV XML tree
// against a bare expat parse of the same body.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "bench/Bench.h"
#include "QuindleKit/Data.h"
#include "dav/DAVXMLTree.h"
#include "runtime/QDBase64.h"
#include "runtime/QDMD5.h"
#include "runtime/ZVUtilities.h"

namespace qk::bench {

namespace {

constexpr size_t kHashSize = 16u << 20;
// Both inputs come from the same buffer, so the base64 size may not exceed the hash size. 12 MiB
// is a multiple of 3, so the text has no padding: 12,582,912 bytes become 16,777,216 characters,
// and EVP_DecodeBlock gives back exactly the input's length.
constexpr size_t kBase64Size = 12u << 20;
constexpr int kMultistatusResponses = 10000;

const std::vector<uint8_t>& hashInput() {
    static const auto* bytes = new std::vector<uint8_t>(patternBytes(kHashSize));
    return *bytes;
}

// A PROPFIND answer of the kind a large folder listing gives (about 5 MiB).
const qk::Data& multistatus() {
    // Built on the first call and then shared by the gzip, gunzip and XML cases, so their rates
    // refer to the same body. Lengths and names vary with i, so the text does not repeat exactly:
    // item 2703 gets 2703 * 37 % 100000 = 11.
    static const qk::Data* body = [] {
        std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n";
        for (int i = 0; i < kMultistatusResponses; ++i) {
            std::string n = std::to_string(i);
            xml += "<D:response><D:href>/dav/folder/item-" + n + ".txt</D:href><D:propstat><D:prop>"
                   "<D:getcontentlength>" + std::to_string(i * 37 % 100000) + "</D:getcontentlength>"
                   "<D:getlastmodified>Tue, 02 Jan 2024 10:00:00 GMT</D:getlastmodified>"
                   "<D:getetag>\"" + n + "-5f2a\"</D:getetag><D:resourcetype/>"
                   "<D:getcontenttype>text/plain</D:getcontenttype>"
                   "<D:displayname>item " + n + " of the folder</D:displayname>"
                   "<D:lockdiscovery/><D:supportedlock><D:lockentry><D:lockscope><D:exclusive/></D:lockscope>"
                   "<D:locktype><D:write/></D:locktype></D:lockentry></D:supportedlock>"
                   "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
        }
        xml += "</D:multistatus>\n";
        return new qk::Data(qk::Data::fromString(xml));
    }();
    return *body;
}

// Both sides of a pair must count the same bytes for their rates to compare. Encoding and decoding
// both count the binary size, and gzip and gunzip the plain text.
void bytesPerIteration(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// --- MD5 -------------------------------------------------------------------------------------

void md5Ours(benchmark::State& state) {
    uint8_t digest[16];
    for (auto _ : state) {
        ZV_QD_MD5(hashInput().data(), hashInput().size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    bytesPerIteration(state, kHashSize);
}

void md5Crypto(benchmark::State& state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(hashInput().data(), hashInput().size(), digest, &length, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    bytesPerIteration(state, kHashSize);
}

// --- base64 (both allocate their output each time; ours must, it returns a new text) -----------

void base64EncodeOurs(benchmark::State& state) {
    for (auto _ : state) {
        char* text = nullptr;
        // The encoder allocates the text and hands it over through the pointer, so it is freed in
        // each pass; otherwise each iteration would leave about 16 MiB behind.
        benchmark::DoNotOptimize(ZV_QD_base64_encode(hashInput().data(), kBase64Size, &text));
        std::free(text);
    }
    bytesPerIteration(state, kBase64Size);
}

void base64EncodeCrypto(benchmark::State& state) {
    for (auto _ : state) {
        // Four characters for each started group of three bytes, and one more for the null that
        // EVP_EncodeBlock appends: 4 bytes would need 4 * 2 + 1 = 9.
        auto* text = static_cast<unsigned char*>(std::malloc(4 * ((kBase64Size + 2) / 3) + 1));
        benchmark::DoNotOptimize(EVP_EncodeBlock(text, hashInput().data(), static_cast<int>(kBase64Size)));
        std::free(text);
    }
    bytesPerIteration(state, kBase64Size);
}

const std::string& base64Text() {
    // One text made by our encoder feeds both decoders, so they work on the same characters. The
    // raw buffer is copied into the string and freed, as the encoder leaves it to the caller.
    static const std::string* text = [] {
        char* raw = nullptr;
        ZV_QD_base64_encode(hashInput().data(), kBase64Size, &raw);
        auto* s = new std::string(raw);
        std::free(raw);
        return s;
    }();
    return *text;
}

void base64DecodeOurs(benchmark::State& state) {
    // Allocated outside the loop and reused, so unlike the encoders the decoders are timed without
    // an allocation of their target. EVP_DecodeBlock writes three bytes for each four characters,
    // which fits with three to spare.
    std::vector<uint8_t> target(kBase64Size + 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZV_QD_base64_decode(base64Text().c_str(), target.data(), target.size()));
    bytesPerIteration(state, kBase64Size);
}

void base64DecodeCrypto(benchmark::State& state) {
    std::vector<uint8_t> target(kBase64Size + 3);
    const auto* text = reinterpret_cast<const unsigned char*>(base64Text().data());
    for (auto _ : state)
        benchmark::DoNotOptimize(EVP_DecodeBlock(target.data(), text, static_cast<int>(base64Text().size())));
    bytesPerIteration(state, kBase64Size);
}

// --- gzip of the multistatus text: ours against deflate/inflate with zlib's gzip framing -------

void gzipOurs(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ZV_ZVUtilities::_gzipData(multistatus()));
    bytesPerIteration(state, multistatus().length());
}

std::vector<uint8_t> zlibGzip(const qk::Data& data) {
    z_stream zs{};
    // Adding 16 to the window bits of 15 selects the gzip header and trailer in place of zlib's
    // own framing.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The bound is asked for after the init, so it allows for the gzip framing; a buffer that
    // large lets the single deflate call with Z_FINISH complete, and the vector is cut to
    // total_out afterwards.
    std::vector<uint8_t> out(deflateBound(&zs, data.length()));
    zs.next_in = const_cast<Bytef*>(data.bytes());
    zs.avail_in = static_cast<uInt>(data.length());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

void gzipZlib(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(zlibGzip(multistatus()));
    bytesPerIteration(state, multistatus().length());
}

const qk::Data& gzipped() {
    // Compressed by zlib, so both inflaters read the same stream and neither result depends on our
    // own compressor.
    static const auto* data = new qk::Data(zlibGzip(multistatus()));
    return *data;
}

void gunzipOurs(benchmark::State& state) {
    for (auto _ : state) {
        auto out = ZV_ZVUtilities::_gunzipData(gzipped());
        // A missing result or one of the wrong length ends the case with an error, so a quick
        // failure cannot pass for a fast time.
        if (!out || out->length() != multistatus().length()) {
            state.SkipWithError("gunzip failed");
            break;
        }
    }
    bytesPerIteration(state, multistatus().length());
}

// The peer knows the inflated length up front (the gzip trailer says it); ours does not ask.
void gunzipZlib(benchmark::State& state) {
    for (auto _ : state) {
        // Has room for the entire text, so one call with Z_FINISH reaches the end of the stream.
        // The vector is new in each pass, which puts its allocation and zero fill into the peer's
        // time.
        std::vector<uint8_t> out(multistatus().length());
        z_stream zs{};
        inflateInit2(&zs, 15 + 16);
        zs.next_in = const_cast<Bytef*>(gzipped().bytes());
        zs.avail_in = static_cast<uInt>(gzipped().length());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        if (inflate(&zs, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        inflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
    bytesPerIteration(state, multistatus().length());
}

// --- XML ---------------------------------------------------------------------------------------

void xmlTreeOurs(benchmark::State& state) {
    for (auto _ : state) {
        // The tree is made and released within the pass, so building and tearing down both count
        // in the time.
        auto tree = ZV_DAVXMLTree::treeWithXMLData(&multistatus());
        if (!tree->root()) {
            state.SkipWithError("the body did not parse");
            break;
        }
    }
    bytesPerIteration(state, multistatus().length());
}

// The same namespace-aware parse with handlers that only count: the floor under any tree.
void xmlExpatBare(benchmark::State& state) {
    for (auto _ : state) {
        long events = 0;
        // The separator goes with namespace handling: expat then reports a name as the namespace
        // URI, a form feed and the local name.
        XML_Parser parser = XML_ParserCreateNS(nullptr, '\f');
        XML_SetUserData(parser, &events);
        XML_SetElementHandler(
            parser, [](void* user, const XML_Char*, const XML_Char**) { ++*static_cast<long*>(user); },
            [](void* user, const XML_Char*) { ++*static_cast<long*>(user); });
        XML_SetCharacterDataHandler(parser, [](void* user, const XML_Char*, int) { ++*static_cast<long*>(user); });
        if (XML_Parse(parser, reinterpret_cast<const char*>(multistatus().bytes()),
                      static_cast<int>(multistatus().length()), XML_TRUE) != XML_STATUS_OK)
            state.SkipWithError("expat failed");
        XML_ParserFree(parser);
        benchmark::DoNotOptimize(events);
    }
    bytesPerIteration(state, multistatus().length());
}

// Wall time is used, which is also what the summary's reporter reads. The name has to be the very
// text given to addPair, or the pair's line in the summary says not run; the unit affects only the
// printed table.
void add(const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

void registerCodecBenchmarks() {
    add("md5-16MiB/ours", md5Ours);
    add("md5-16MiB/libcrypto", md5Crypto);
    addPair("MD5 16 MiB: QD_MD5 / EVP md5", "md5-16MiB/ours", "md5-16MiB/libcrypto");
    add("base64-encode-12MiB/ours", base64EncodeOurs);
    add("base64-encode-12MiB/libcrypto", base64EncodeCrypto);
    addPair("base64 encode 12 MiB: ours / EVP_EncodeBlock", "base64-encode-12MiB/ours",
            "base64-encode-12MiB/libcrypto");
    add("base64-decode-12MiB/ours", base64DecodeOurs);
    add("base64-decode-12MiB/libcrypto", base64DecodeCrypto);
    addPair("base64 decode 12 MiB: ours / EVP_DecodeBlock", "base64-decode-12MiB/ours",
            "base64-decode-12MiB/libcrypto");
    add("gzip-multistatus/ours", gzipOurs);
    add("gzip-multistatus/zlib", gzipZlib);
    addPair("gzip multistatus: _gzipData / zlib deflate", "gzip-multistatus/ours", "gzip-multistatus/zlib");
    add("gunzip-multistatus/ours", gunzipOurs);
    add("gunzip-multistatus/zlib", gunzipZlib);
    addPair("gunzip multistatus: _gunzipData / zlib inflate", "gunzip-multistatus/ours", "gunzip-multistatus/zlib");
    add("xml-multistatus/tree", xmlTreeOurs);
    add("xml-multistatus/expat", xmlExpatBare);
    addPair("XML multistatus: DAVXMLTree / bare expat", "xml-multistatus/tree", "xml-multistatus/expat");
    registerXMLRPCBenchmarks();
}

}  // namespace qk::bench
