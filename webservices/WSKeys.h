// Keys and numbers of the web-services layer's own dictionaries: reply dictionaries, request
// dictionaries, the fault details of the layer's own failures and method-call agreements. Keys
// of the layer's own begin with "/" so that writers never put them into documents.
#pragma once

#include <cstdint>

inline constexpr const char* QD_kWSXMLRPCProtocol = "XML-RPC";

// Reply dictionary.
inline constexpr const char* QD_kWSMethodInvocationResult = "/Result";
inline constexpr const char* QD_kWSResultIsFault = "/QD_kWSResultIsFault";  // boolean true
inline constexpr const char* QD_kWSFaultCode = "/FaultCode";
inline constexpr const char* QD_kWSFaultString = "/FaultString";
inline constexpr const char* QD_kWSFaultExtra = "/FaultExtra";
// The fault string of every failure of the layer's own, and the keys of its "/FaultExtra".
inline constexpr const char* QD_kWSNetworkStreamFaultString = "/KXStreamFault";
inline constexpr const char* QD_kWSStreamErrorMessage = "msg";
inline constexpr const char* QD_kWSStreamErrorDomain = "domain";
inline constexpr const char* QD_kWSStreamErrorError = "error";

// "/FaultCode" of the layer's own failures, and the "error" numbers that tell them apart.
inline constexpr int32_t QD_kWSStreamFaultCode = -65794;      // also "error" of send failures
inline constexpr int32_t QD_kWSUnreadableReplyError = -65795;  // the reply cannot be read
inline constexpr int32_t QD_kWSTimedOutError = -65796;

// Request dictionary (a methodCall read by a host that serves XML-RPC). "/WSTextEncoding" holds
// the QD_TextEncoding code (WSTextEncoding.h) as a 32-bit integer, also in method contexts.
inline constexpr const char* QD_kWSTextEncoding = "/WSTextEncoding";
inline constexpr const char* QD_kWSMethodName = "/WSMethodName";
inline constexpr const char* QD_kWSMethodParameters = "/WSMethodParameters";
inline constexpr const char* QD_kWSMethodParameterOrder = "/WSMethodParameterOrder";
inline constexpr const char* QD_kWSXMLRPCTopLevelExtensions = "/WSXMLRPCTopLevelExtensions";

// In a dictionary value: the array of member names in the order they are written.
inline constexpr const char* QD_kWSRecordParameterOrder = "/WSRecordParamOrder";

// Agreement (serialization) dictionary of a method call.
inline constexpr const char* QD_kWSAgreementProtocolType = "ProtocolType";
inline constexpr const char* QD_kWSAgreementMethodName = "MethodName";
inline constexpr const char* QD_kWSAgreementServiceURL = "ServiceURL";
inline constexpr const char* QD_kWSAgreementParamOrder = "ParamOrder";
inline constexpr const char* QD_kWSAgreementParamValues = "ParamValues";
inline constexpr const char* QD_kWSAgreementProperties = "Properties";

// Method-call properties read by the HTTP transport, and the result keys it writes besides
// those of the reply.
inline constexpr const char* QD_kWSPostingMethod = "/WSPostingMethod";           // default "POST"
inline constexpr const char* QD_kWSHTTPVersion = "/WSHTTPVersion";               // default "HTTP/1.1"
inline constexpr const char* QD_kWSHTTPMessage = "/QD_kWSHTTPMessage";           // a request to start from
inline constexpr const char* QD_kWSHTTPExtraHeaders = "/WSHTTPExtraHeaders";     // name -> value, set last
inline constexpr const char* QD_kWSHTTPProxy = "/WSHTTPProxy";                   // proxy URL (port 80 without one)
inline constexpr const char* QD_kWSHTTPFollowsRedirects = "/WSHTTPFollowsRedirects";  // default true
inline constexpr const char* QD_kWSMethodInvocationTimeoutValue = "QD_kWSMethodInvocationTimeoutValue";  // seconds
// Boolean true: the request body holds a password, so the debug log leaves it out (the result's
// capture keeps it).
inline constexpr const char* QD_kWSBodyCarriesPassword = "/WSBodyCarriesPassword";
// Capture switches (boolean true; all on when "WSDebug" is set) and the result keys of the
// captures: headers as dictionaries, bodies as text.
inline constexpr const char* QD_kWSDebugOutgoingHeaders = "/WSDebugOutHeaders";
inline constexpr const char* QD_kWSDebugOutgoingBody = "/WSDebugOutBody";
inline constexpr const char* QD_kWSDebugIncomingHeaders = "/WSDebugInHeaders";
inline constexpr const char* QD_kWSDebugIncomingBody = "/WSDebugInBody";
inline constexpr const char* QD_kWSHTTPResponseMessage = "/QD_kWSHTTPResponseMessage";  // the HTTP response
