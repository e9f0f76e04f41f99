// Stands in for the HTTP transport of XML-RPC calls until it is built: no source can be made,
// so a call cannot be scheduled yet.
#include "webservices/XMLRPCMethodInvocation.h"

std::unique_ptr<QD_WSRunLoopSource> QD_XMLRPCQD_WebServiceMethodInvocation::createRunLoopSource() { return nullptr; }
