// The door of the library's facades to XML-RPC: request documents from a parameter dictionary,
// an order and a method name; reply dictionaries from reply documents; errors from faults.
// No state: every call makes and releases its own protocol handler, so any thread may call.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "QuindleKit/AYError.h"
#include "QuindleKit/Data.h"
#include "QuindleKit/Value.h"

class ZV_ZVXMLRPCHelper {
public:
    ZV_ZVXMLRPCHelper() = delete;

    // A methodCall of the name with one positional parameter per name of the order, holding
    // the parameters' value under that name (the missing-value placeholder for a name without
    // one). Null when the document cannot be written (a value XML-RPC cannot carry).
    static qk::DataRef createXMLFrom(const qk::Dictionary& parameters, const qk::Array& order,
                                     std::string_view methodName);
    // The reply dictionary of a reply document ("/Result", or "/FaultCode" and "/FaultString");
    // a reply that is not XML or not XML-RPC is a fault dictionary. nullopt for null data.
    static std::optional<qk::Dictionary> createReplyDictionaryFromResponse(const qk::Data* response);
    // The entries of the reply's struct result. A fault, or a reply that cannot be read, gives an
    // empty dictionary and, through *fault, its error (errorFromReplyDictionary), so that a caller
    // never takes a fault for an empty answer; *fault is null otherwise. A result that is not a
    // struct gives an empty dictionary too: there are no entries to give.
    static qk::Dictionary createDictionaryFromResponse(const qk::Data& response,
                                                       std::shared_ptr<ZV_AYError>* fault = nullptr);
    // An error in ZV_DAVXMLRPCDomain whose code is the integer "/FaultCode" (0 when only
    // "/FaultString" is present), without user info; null without either key or dictionary.
    static std::shared_ptr<ZV_AYError> errorFromReplyDictionary(const qk::Dictionary* reply);
};
