// The transport of XML-RPC calls: HTTP, to the call's service URL.
#include "webservices/WSHTTPClosureSource.h"
#include "webservices/XMLRPCMethodInvocation.h"

std::unique_ptr<QD_WSRunLoopSource> QD_XMLRPCQD_WebServiceMethodInvocation::createRunLoopSource() {
    return std::make_unique<QD_HTTPQD_ClosureSource>(this, getServiceURL());
}
