// Keys and numbers of the web-services layer's own dictionaries: reply dictionaries, request
// dictionaries, the fault details of the layer's own failures and method-call agreements. Keys
// of the layer's own begin with "/" so that writers never put them into documents.
#pragma once

#include <cstdint>

// Not inline: the exported C constants of QuindleKit/QDWebServices.h carry the same names, so
// these keep internal linkage and never meet them at link time.
constexpr const char* QD_kWSXMLRPCProtocol = "XML-RPC";

// Reply dictionary.
constexpr const char* QD_kWSMethodInvocationResult = "/Result";
constexpr const char* QD_kWSResultIsFault = "/QD_kWSResultIsFault";  // boolean true
constexpr const char* QD_kWSFaultCode = "/FaultCode";
constexpr const char* QD_kWSFaultString = "/FaultString";
constexpr const char* QD_kWSFaultExtra = "/FaultExtra";
// The fault string of every failure of the layer's own, and the keys of its "/FaultExtra".
constexpr const char* QD_kWSNetworkStreamFaultString = "/KXStreamFault";
constexpr const char* QD_kWSStreamErrorMessage = "msg";
constexpr const char* QD_kWSStreamErrorDomain = "domain";
constexpr const char* QD_kWSStreamErrorError = "error";

// "/FaultCode" of the layer's own failures, and the "error" numbers that tell them apart.
inline constexpr int32_t QD_kWSStreamFaultCode = -65794;      // also "error" of send failures
inline constexpr int32_t QD_kWSUnreadableReplyError = -65795;  // the reply cannot be read
inline constexpr int32_t QD_kWSTimedOutError = -65796;

// Request dictionary (a methodCall read by a host that serves XML-RPC). "/WSTextEncoding" holds
// the QD_TextEncoding code (WSTextEncoding.h) as a 32-bit integer, also in method contexts.
constexpr const char* QD_kWSTextEncoding = "/WSTextEncoding";
constexpr const char* QD_kWSMethodName = "/WSMethodName";
constexpr const char* QD_kWSMethodParameters = "/WSMethodParameters";
constexpr const char* QD_kWSMethodParameterOrder = "/WSMethodParameterOrder";
constexpr const char* QD_kWSXMLRPCTopLevelExtensions = "/WSXMLRPCTopLevelExtensions";

// In a dictionary value: the array of member names in the order they are written.
constexpr const char* QD_kWSRecordParameterOrder = "/WSRecordParamOrder";

// Agreement (serialization) dictionary of a method call.
constexpr const char* QD_kWSAgreementProtocolType = "ProtocolType";
constexpr const char* QD_kWSAgreementMethodName = "MethodName";
constexpr const char* QD_kWSAgreementServiceURL = "ServiceURL";
constexpr const char* QD_kWSAgreementParamOrder = "ParamOrder";
constexpr const char* QD_kWSAgreementParamValues = "ParamValues";
constexpr const char* QD_kWSAgreementProperties = "Properties";

// Method-call properties read by the HTTP transport, and the result keys it writes besides
// those of the reply.
constexpr const char* QD_kWSPostingMethod = "/WSPostingMethod";           // default "POST"
constexpr const char* QD_kWSHTTPVersion = "/WSHTTPVersion";               // default "HTTP/1.1"
constexpr const char* QD_kWSHTTPMessage = "/QD_kWSHTTPMessage";           // a request to start from
constexpr const char* QD_kWSHTTPExtraHeaders = "/WSHTTPExtraHeaders";     // name -> value, set last
constexpr const char* QD_kWSHTTPProxy = "/WSHTTPProxy";                   // proxy URL (port 80 without one)
constexpr const char* QD_kWSHTTPFollowsRedirects = "/WSHTTPFollowsRedirects";  // default true
constexpr const char* QD_kWSMethodInvocationTimeoutValue = "QD_kWSMethodInvocationTimeoutValue";  // seconds
// Boolean true: the request body holds a password, so the debug log leaves it out (the result's
// capture keeps it).
constexpr const char* QD_kWSBodyCarriesPassword = "/WSBodyCarriesPassword";
// Capture switches (boolean true; all on when "WSDebug" is set) and the result keys of the
// captures: headers as dictionaries, bodies as text.
constexpr const char* QD_kWSDebugOutgoingHeaders = "/WSDebugOutHeaders";
constexpr const char* QD_kWSDebugOutgoingBody = "/WSDebugOutBody";
constexpr const char* QD_kWSDebugIncomingHeaders = "/WSDebugInHeaders";
constexpr const char* QD_kWSDebugIncomingBody = "/WSDebugInBody";
constexpr const char* QD_kWSHTTPResponseMessage = "/QD_kWSHTTPResponseMessage";  // the HTTP response
