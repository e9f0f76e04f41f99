// XML-RPC documents: methodCall requests and methodResponse replies and faults, written as
// indented text (declaration line, two spaces per level, CR LF) and read into dictionaries.
//
// Reading is lenient about layout: where an element is expected, whitespace-only text,
// comments and processing instructions between tags are skipped, so indented documents read
// like compact ones. A <value> without a type element is its text as a string ("" when empty).
// Integers are decimal; an integer that is not one, or lies beyond 64 bits, makes the document
// unreadable. Values nest at most QD_kXMLRPCMaxNesting deep, in reading and in writing.
//
// Writing refuses what XML-RPC cannot carry, rather than writing something else: an integer
// outside the 32-bit range, an infinite or NaN double, a date outside the years 0000 to 9999
// (the form's four digits), text that is not valid UTF-8. The writer then gives null data and
// the reason in its error out-parameter. Doubles are written in the shortest form that reads
// back as the same double.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuindleKit/Object.h"
#include "webservices/QDXMLBuffer.h"
#include "webservices/WSMethodInvocation.h"
#include "webservices/WSProtocolHandler.h"

inline constexpr size_t QD_kXMLRPCMaxNesting = 64;

// An XML subtree held in a value ("/WSXMLRPCTopLevelExtensions" of a request dictionary).
class QD_XMLSubtreeObject : public qk::Object {
public:
    explicit QD_XMLSubtreeObject(QD_XMLTreeRef tree) : tree_(std::move(tree)) {}
    const QD_XMLTreeRef& tree() const { return tree_; }
    std::string className() const override { return "XMLTree"; }
    std::string description() const override;

private:
    QD_XMLTreeRef tree_;
};

class QD_XMLRPCProtocolHandler : public QD_WSProtocolHandler {
public:
    QD_XMLRPCProtocolHandler() = default;
    ~QD_XMLRPCProtocolHandler() override = default;

    // Always UTF-8. extras is not used.
    qk::DataRef createRequest(std::string_view methodName, const qk::Dictionary* parameters, const qk::Array* order,
                              const qk::Dictionary* extras, std::optional<std::string>* error) override;
    // "/WSTextEncoding" (the encoding passed), "/WSMethodName", "/WSMethodParameters" ("anon0",
    // "anon1", ...), "/WSMethodParameterOrder" and, for top-level elements other than methodCall,
    // "/WSXMLRPCTopLevelExtensions".
    std::optional<qk::Dictionary> parsePostData(std::string_view data, QD_TextEncoding encoding,
                                                std::optional<std::string>* error) override;
    // The method name is not used. *error receives the parser's message when the data is not XML.
    qk::Dictionary parseReplyData(std::string_view methodName, std::string_view data, QD_TextEncoding encoding,
                                  std::optional<std::string>* error) override;
    // In the encoding of the context's "/WSTextEncoding" (UTF-8 without one).
    qk::DataRef createReply(const qk::Dictionary* context, const qk::Value* result,
                            std::optional<std::string>* error) override;
    // The fault struct takes "faultCode", "faultString" and "faultExtra" from the dictionary, or
    // "/FaultCode", "/FaultString" and "/FaultExtra"; without either, -1 and "Unknown Fault".
    qk::DataRef createFault(const qk::Dictionary* context, const qk::Dictionary* fault,
                            std::optional<std::string>* error) override;

    // Reads a parsed reply into the result: "/Result", the peer's fault, or a fault of the
    // layer's own (domain -1, error -65795) naming what could not be read.
    void parseReply(QD_WebServiceResult& result, const QD_XMLTreeRef& tree) const;

    // Writes one <value> element, its first line at the level; a null value writes the
    // placeholder of a missing parameter. False with *error set when the value cannot be written.
    bool serialize(QD_XMLBuffer& buffer, int level, const qk::Value* value, std::optional<std::string>* error,
                   size_t depth = 0) const;

    // Decodes a <value> element; nullopt with *error set when it cannot be read.
    static std::optional<qk::Value> parseType(const QD_XMLTreeRef& valueElement, std::optional<std::string>* error,
                                              size_t depth = 0);

    // key -> dictionary's value for the key, else the default, else nothing.
    static void addToDict(qk::Dictionary& holder, const qk::Dictionary* dictionary, std::string_view key,
                          const qk::Value* defaultValue);
};
