// A protocol handler turns dictionaries into documents and documents into dictionaries for one
// protocol, without any network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuindleKit/Data.h"
#include "QuindleKit/Value.h"
#include "webservices/WSSerializerBase.h"
#include "webservices/WSTextEncoding.h"

class QD_WSProtocolHandler : public QD_WSSerializerBase {
public:
    QD_WSProtocolHandler() = default;
    ~QD_WSProtocolHandler() override = default;

    // The writers give null data when the document cannot be written (a value the protocol
    // cannot carry, a text the encoding lacks) and then set *error, when given, to why; on
    // success *error is nullopt.

    // A request document for the method: one parameter per name of the order (or of the
    // parameters' keys when there is no order). extras carries options of the protocol.
    virtual qk::DataRef createRequest(std::string_view methodName, const qk::Dictionary* parameters,
                                      const qk::Array* order, const qk::Dictionary* extras,
                                      std::optional<std::string>* error) = 0;
    // A request document read into a request dictionary, or nullopt with *error set.
    virtual std::optional<qk::Dictionary> parsePostData(std::string_view data, QD_TextEncoding encoding,
                                                        std::optional<std::string>* error) = 0;
    // A reply document read into a reply dictionary; an unreadable reply is a fault dictionary.
    virtual qk::Dictionary parseReplyData(std::string_view methodName, std::string_view data,
                                          QD_TextEncoding encoding, std::optional<std::string>* error) = 0;
    // A reply document carrying the result (none when result is null).
    virtual qk::DataRef createReply(const qk::Dictionary* context, const qk::Value* result,
                                    std::optional<std::string>* error) = 0;
    // A fault document for the fault dictionary.
    virtual qk::DataRef createFault(const qk::Dictionary* context, const qk::Dictionary* fault,
                                    std::optional<std::string>* error) = 0;
};
