/*
 * Interprets the HTTP side of a reply and supplies default request headers. The content type tells
 * whether a body may be parsed and in which charset, and the content codings are undone with zlib
 * before parsing. Decoding reports failure as null, which the transport turns into a fault, while
 * the charset and the debug text fall back to something usable.
 */
#include "webservices/WSHTTPResponse.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "QuindleKit/Version.h"

namespace {

// Works byte by byte and keeps the length, so an offset found in the result also fits the original
// text. The unsigned parameter matters: tolower is undefined for negative values other than EOF.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A reply is a document, not a download: an inflated body larger than this is refused rather
// than let a small compressed answer fill the memory.
constexpr size_t kMaxInflatedLength = size_t(1) << 30;

// windowBits 15 + 32 reads gzip and zlib streams alike, -15 a raw deflate stream. Members that
// follow one another (concatenated gzip) are read one after the other.
std::optional<std::string> inflateBody(std::string_view body, int windowBits) {
    std::string out;
    size_t offset = 0;
    // An empty body skips the loop and gives an empty string, not null.
    while (offset < body.size()) {
        z_stream zs{};
        if (inflateInit2(&zs, windowBits) != Z_OK) return std::nullopt;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + offset));
        zs.avail_in = static_cast<uInt>(std::min<size_t>(body.size() - offset, UINT32_MAX));
        int status = Z_OK;
        char chunk[16384];
        while (status == Z_OK) {
            zs.next_out = reinterpret_cast<Bytef*>(chunk);
            zs.avail_out = sizeof chunk;
            status = inflate(&zs, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) break;
            out.append(chunk, sizeof chunk - zs.avail_out);
            // Setting an error status ends the loop and discards the output. Input used up with
            // room left in the chunk means the stream stopped early; with a full chunk more output
            // may be pending, so the loop goes round again.
            if (out.size() > kMaxInflatedLength) status = Z_MEM_ERROR;
            else if (status == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) status = Z_BUF_ERROR;  // truncated
        }
        // avail_in holds what zlib left unread: with 300 bytes and a first member of 120 it is
        // 180, so the next member starts at offset 120.
        const size_t used = (body.size() - offset) - zs.avail_in;
        // Comes before the status check so that failed streams release zlib's memory too.
        inflateEnd(&zs);
        if (status != Z_STREAM_END) return std::nullopt;
        offset += used;
        if (windowBits < 0) break;  // a raw stream has no member framing
        while (offset < body.size() && body[offset] == '\0') ++offset;  // padding after the last member
    }
    return out;
}

}  // namespace

const std::string& getUserAgentString() {
    static const std::string agent = std::string("Tarvos; Servelink.framework (") + QUINDLEKIT_VERSION + ")";
    return agent;
}

void setHeaderFieldValue(const qk::HTTPMessage* templateMessage, qk::HTTPMessage& request, std::string_view name,
                         const std::string& value) {
    // The request is a copy of the template, so it has the field already.
    if (templateMessage && templateMessage->headerField(name)) return;
    request.setHeaderField(name, value);
}

// A reply without a content type counts as text but not as XML. Either pointer may be null.
void QD_checkForXMLContent(const qk::HTTPMessage& response, bool* isXML, bool* isText) {
    bool xml = false, text = true;
    if (auto type = response.headerField("Content-Type")) {
        text = type->rfind("text/", 0) == 0;
        xml = lowered(*type).find("/xml") != std::string::npos;
    }
    if (isXML) *isXML = xml;
    if (isText) *isText = text;
}

QD_TextEncoding QD_getResponseCharset(const qk::HTTPMessage& response) {
    auto type = response.headerField("Content-Type");
    if (!type) return QD_TextEncoding::UTF8;
    const std::string lower = lowered(*type);
    const size_t at = lower.find("charset=");
    if (at == std::string::npos) return QD_TextEncoding::UTF8;
    std::string_view value(*type);
    // The offset comes from the lowered copy, the name from the original. In `text/xml;
    // Charset="ISO-8859-1"; x=1` the match is at 10, so 18 characters go, then the part from ";"
    // on, then the quotes.
    value.remove_prefix(at + 8);
    value = value.substr(0, value.find(';'));
    value = trimmed(value);
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    if (value.empty()) return QD_TextEncoding::UTF8;
    // An unknown charset name gives ASCII, unlike a missing one, which gives UTF-8.
    return QD_textEncodingFromIANAName(value).value_or(QD_TextEncoding::ASCII);
}

std::optional<std::string> QD_decodeResponseContent(const qk::HTTPMessage& response, std::string_view body) {
    auto encoding = response.headerField("Content-Encoding");
    if (!encoding) return std::string(body);
    // Several codings apply in the order listed, so they are undone from the last.
    std::vector<std::string> codings;
    std::string_view rest(*encoding);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string coding = lowered(trimmed(rest.substr(0, comma)));
        if (!coding.empty()) codings.push_back(std::move(coding));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    std::string out(body);
    // "deflate, gzip" is therefore unpacked as gzip first, then as deflate.
    for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
        std::optional<std::string> next;
        if (*it == "identity")
            continue;
        else if (*it == "gzip" || *it == "x-gzip")
            next = inflateBody(out, 15 + 32);
        else if (*it == "deflate") {
            // Meant as a zlib stream; some servers send raw deflate under this name.
            next = inflateBody(out, 15 + 32);
            // The failed attempt left out untouched, so the same bytes can be tried again.
            if (!next) next = inflateBody(out, -15);
        }
        // Catches damaged data and codings with no branch above, such as "br".
        if (!next) return std::nullopt;
        out = std::move(*next);
    }
    return out;
}

std::string QD_prettyPrintXML(std::string_view data, QD_TextEncoding encoding) {
    std::string bytes(data);
    std::replace(bytes.begin(), bytes.end(), '\r', '\n');
    if (auto text = QD_decodeText(bytes, encoding)) return *text;
    if (auto text = QD_decodeText(bytes, QD_TextEncoding::ISOLatin1)) return *text;
    // Last resort: clearing the top bit makes each byte ASCII at the price of wrong letters, 0xE9
    // turning into "i".
    for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
    return QD_decodeText(bytes, QD_TextEncoding::ASCII).value_or(std::string());
}
