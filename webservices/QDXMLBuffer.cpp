#include "webservices/QDXMLBuffer.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/UTF8.h"

namespace {

size_t indentWidth(int level) { return level < 0 || level > 14 ? 30 : static_cast<size_t>(level) * 2; }

// Whether the text is UTF-8. The ASCII stretches, nearly all of a document, are passed eight
// bytes at a time; the rest goes to the full check in pieces cut at ASCII bytes, where every
// character of valid text ends.
bool isValidUTF8Text(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    while (p < end) {
        uint64_t word = 0;
        while (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ULL) == 0)) p += 8;
        while (p < end && !high(*p)) ++p;
        const char* const run = p;
        while (p < end && high(*p)) ++p;
        if (p > run && !qk::isValidUTF8(std::string_view(run, static_cast<size_t>(p - run)))) return false;
    }
    return true;
}

}  // namespace

std::string QD_getIndentString(int level) { return std::string(indentWidth(level), ' '); }

QD_XMLBuffer::QD_XMLBuffer(QD_TextEncoding encoding)
    : encoding_(QD_ianaCharSetName(encoding) ? encoding : QD_TextEncoding::UTF8) {
    text_ = qk::format("<?xml version=\"1.0\" encoding=\"%@\"?>", std::string(*QD_ianaCharSetName(encoding_)));
    text_ += "\r\n";
}

std::string& QD_XMLBuffer::beginLine(int level) {
    text_.append(indentWidth(level), ' ');
    return text_;
}

void QD_XMLBuffer::addLine(int level, std::string_view text) {
    beginLine(level) += text;
    endLine();
}

qk::DataRef QD_XMLBuffer::copyData() const {
    // UTF-8 is the text itself: checked, then copied once.
    if (encoding_ == QD_TextEncoding::UTF8) {
        if (!isValidUTF8Text(text_)) return nullptr;
        return std::make_shared<const qk::Data>(text_.data(), text_.size());
    }
    auto bytes = QD_encodeText(text_, encoding_);
    if (!bytes) return nullptr;
    return std::make_shared<const qk::Data>(bytes->data(), bytes->size());
}
