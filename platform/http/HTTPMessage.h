// HTTP request and response messages of the HTTP stack: method or status, URL, version,
// header fields in order (duplicates kept) and an optional body.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuindleKit/Data.h"
#include "QuindleKit/Object.h"
#include "QuindleKit/Value.h"

namespace qk {

inline constexpr const char* kHTTPVersion1_1 = "HTTP/1.1";

class HTTPMessage : public Object {
public:
    using Field = std::pair<std::string, std::string>;

    // A request for an absolute http or https URL; nullptr when the method is not an HTTP
    // token, the URL is not absolute http(s) with a host, or the version is not HTTP/1.x.
    static std::shared_ptr<HTTPMessage> createRequest(std::string_view method, std::string_view url,
                                                      std::string_view version = kHTTPVersion1_1);
    // A response; the status line is the whole first line ("HTTP/1.1 200 OK").
    static std::shared_ptr<HTTPMessage> createResponse(int statusCode, std::string statusLine,
                                                       std::string version = kHTTPVersion1_1);

    bool isRequest() const { return isRequest_; }
    const std::string& method() const { return method_; }
    // The absolute URL of a request; of a response, the URL of the request it answers
    // (empty when not known).
    const std::string& url() const { return url_; }
    void setURL(std::string url) { url_ = std::move(url); }
    const std::string& version() const { return version_; }
    int statusCode() const { return statusCode_; }
    const std::string& statusLine() const { return statusLine_; }

    // Replaces every field of that name (compared ignoring case) by one field with the
    // value; nullopt sets nothing. Refused (false, nothing changed) when the name is not an
    // HTTP token or the value holds CR, LF or NUL.
    bool setHeaderField(std::string_view name, const std::optional<std::string>& value);
    // Appends a field, keeping earlier ones of the same name (responses: WWW-Authenticate).
    bool addHeaderField(std::string_view name, std::string_view value);
    bool removeHeaderField(std::string_view name);
    // The field's value; several fields of that name are joined by ", ".
    std::optional<std::string> headerField(std::string_view name) const;
    // Every value of the fields of that name, in order.
    std::vector<std::string> headerFieldValues(std::string_view name) const;
    const std::vector<Field>& allHeaderFields() const { return fields_; }
    // name -> value with joined duplicates, in first-seen order.
    Dictionary headerFieldDictionary() const;

    void setBody(DataRef body) { body_ = std::move(body); }
    const DataRef& body() const { return body_; }

    // A copy of every field (the body is shared: it is immutable).
    std::shared_ptr<HTTPMessage> copy() const;

    std::string className() const override { return "HTTPMessage"; }
    // The first line and the header fields; credential-bearing values are left out.
    std::string description() const override;

    static bool isToken(std::string_view text);
    static bool isSafeFieldValue(std::string_view value);
    static bool namesEqual(std::string_view a, std::string_view b);

    HTTPMessage() = default;

private:
    bool isRequest_ = false;
    std::string method_;
    std::string url_;
    std::string version_;
    int statusCode_ = 0;
    std::string statusLine_;
    std::vector<Field> fields_;
    DataRef body_;
};

using HTTPMessageRef = std::shared_ptr<HTTPMessage>;

}  // namespace qk
