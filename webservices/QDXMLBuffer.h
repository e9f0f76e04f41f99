// Indented XML text built line by line, handed out as bytes in the document's encoding.
#pragma once

#include <string>
#include <string_view>

#include "QuindleKit/Data.h"
#include "platform/Format.h"
#include "webservices/WSTextEncoding.h"

// Two spaces per level for levels 0 to 14, 30 spaces for any other level.
std::string QD_getIndentString(int level);

class QD_XMLBuffer {
public:
    // An encoding without an IANA name is replaced by UTF-8. The first line is the declaration
    // "<?xml version="1.0" encoding="<name>"?>" (ended by CR LF).
    explicit QD_XMLBuffer(QD_TextEncoding encoding);

    // Appends the indentation of the level, the formatted text ("%@" takes an object) and CR LF.
    template <class... Args>
    void addTo(int level, std::string_view fmt, const Args&... args) {
        addLine(level, qk::format(fmt, args...));
    }
    void addLine(int level, std::string_view text);
    // One line built in place, for writers that append its pieces without making the line
    // first: beginLine appends the indentation and answers the text to append to; endLine
    // ends the line.
    std::string& beginLine(int level);
    void endLine() { text_ += "\r\n"; }

    QD_TextEncoding encoding() const { return encoding_; }
    const std::string& text() const { return text_; }  // UTF-8
    // The text in the buffer's encoding; null when it holds a character the encoding lacks.
    qk::DataRef copyData() const;

private:
    QD_TextEncoding encoding_;
    std::string text_;
};
