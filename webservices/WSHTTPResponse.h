// Helpers of the HTTP transport of method calls: the user agent, header setting over a template
// message, the content kind and character set of a response, its content decoding, and the text
// the debug captures show of a body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuindleKit/Data.h"
#include "platform/http/HTTPMessage.h"
#include "webservices/WSTextEncoding.h"

// "Tarvos; Servelink.framework (<version>)", made on first use and kept.
const std::string& getUserAgentString();

// Sets the header on the request unless the template exists and already has one of that name.
void setHeaderFieldValue(const qk::HTTPMessage* templateMessage, qk::HTTPMessage& request, std::string_view name,
                         const std::string& value);

// From "Content-Type": text when it begins with "text/", XML when it holds "/xml" (any case).
// Without the header: text, not XML.
void QD_checkForXMLContent(const qk::HTTPMessage& response, bool* isXML, bool* isText);

// The "charset=" parameter of "Content-Type" (found ignoring case, quotes around it dropped):
// its encoding, ASCII for a name that is not known; UTF-8 without the header, the parameter or
// a value.
QD_TextEncoding QD_getResponseCharset(const qk::HTTPMessage& response);

// The body as the response's "Content-Encoding" leaves it: gzip and deflate (zlib or raw)
// inflated, identity or no encoding as it is; nullopt for a body that does not inflate or an
// encoding that is not one of these.
std::optional<std::string> QD_decodeResponseContent(const qk::HTTPMessage& response, std::string_view body);

// The data as text for the captures: CR bytes turned into LF, decoded in the encoding, else as
// ISO 8859-1, else every byte cut to seven bits and read as ASCII.
std::string QD_prettyPrintXML(std::string_view data, QD_TextEncoding encoding);
