#include "webservices/QDXMLBuffer.h"

#include <memory>

std::string QD_getIndentString(int level) {
    if (level < 0 || level > 14) return std::string(30, ' ');
    return std::string(static_cast<size_t>(level) * 2, ' ');
}

QD_XMLBuffer::QD_XMLBuffer(QD_TextEncoding encoding)
    : encoding_(QD_ianaCharSetName(encoding) ? encoding : QD_TextEncoding::UTF8) {
    text_ = qk::format("<?xml version=\"1.0\" encoding=\"%@\"?>", std::string(*QD_ianaCharSetName(encoding_)));
    text_ += "\r\n";
}

void QD_XMLBuffer::addLine(int level, std::string_view text) {
    text_ += QD_getIndentString(level);
    text_ += text;
    text_ += "\r\n";
}

qk::DataRef QD_XMLBuffer::copyData() const {
    auto bytes = QD_encodeText(text_, encoding_);
    if (!bytes) return nullptr;
    return std::make_shared<const qk::Data>(bytes->data(), bytes->size());
}
