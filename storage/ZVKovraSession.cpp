// Placeholder bodies of the storage session core; replaced by the real core.
#include "QuindleKit/ZVKovraSession.h"

#include "dav/DAVSession.h"
#include "requests/KovraSessionServices.h"
#include "runtime/ThreadSafeMutableDictionary.h"

const char* const ZV_kZVPxappsTrustGroup = "PXAPPS";

namespace {
const std::vector<std::string> kNone;
}

const std::vector<std::string>& ZV__extendedAttributes() { return kNone; }
const std::vector<std::string>& ZV__aclAttributes() { return kNone; }
const std::vector<std::string>& ZV__gpsAttributes() { return kNone; }
const std::vector<std::string>& ZV__basicAttributes() { return kNone; }

ZV_ZVKovraSession::Ref ZV_ZVKovraSession::_initWithCredentials(ZV_ZVCredentialRef, const std::optional<std::string>&,
                                                               const std::optional<std::string>&, int32_t,
                                                               const std::optional<std::string>&) {
    return nullptr;
}
ZV_ZVKovraSession::Ref ZV_ZVKovraSession::initWithCredentials(ZV_ZVCredentialRef, const std::optional<std::string>&) {
    return nullptr;
}
ZV_ZVKovraSession::Ref ZV_ZVKovraSession::initWithCredentials(ZV_ZVCredentialRef) { return nullptr; }
ZV_ZVKovraSession::Ref ZV_ZVKovraSession::initWithAccount(ZV_ZVCredentialRef) { return nullptr; }
ZV_ZVKovraSession::Ref ZV_ZVKovraSession::_initWithAccount(ZV_ZVCredentialRef, const std::optional<std::string>&,
                                                           int32_t, const std::optional<std::string>&) {
    return nullptr;
}
ZV_ZVKovraSession::Ref ZV_ZVKovraSession::kovraSessionWithCredentials(ZV_ZVCredentialRef) { return nullptr; }
ZV_ZVKovraSession::Ref ZV_ZVKovraSession::kovraSessionWithAccount(ZV_ZVCredentialRef) { return nullptr; }
ZV_ZVKovraSession::Ref ZV_ZVKovraSession::kovraSessionWithCredentials(ZV_ZVCredentialRef,
                                                                      const std::optional<std::string>&) {
    return nullptr;
}
ZV_ZVKovraSession::Ref ZV_ZVKovraSession::_kovraSessionWithAccount(ZV_ZVCredentialRef,
                                                                   const std::optional<std::string>&, int32_t,
                                                                   const std::optional<std::string>&) {
    return nullptr;
}
ZV_ZVKovraSession::Ref ZV_ZVKovraSession::_kovraSessionWithCredentials(ZV_ZVCredentialRef,
                                                                       const std::optional<std::string>&,
                                                                       const std::optional<std::string>&, int32_t,
                                                                       const std::optional<std::string>&) {
    return nullptr;
}

ZV_ZVKovraSession::ZV_ZVKovraSession(Token) {}
ZV_ZVKovraSession::~ZV_ZVKovraSession() = default;

ZV_ZVCredentialRef ZV_ZVKovraSession::credentials() const { return nullptr; }
std::optional<std::string> ZV_ZVKovraSession::owner() const { return std::nullopt; }
std::shared_ptr<ZV_ZVTransactionDelegate> ZV_ZVKovraSession::transactionDelegate() const { return nullptr; }
void ZV_ZVKovraSession::setTransactionDelegate(std::weak_ptr<ZV_ZVTransactionDelegate>) {}
void ZV_ZVKovraSession::setIsSynchronous(bool) {}
qk::ObjectRef ZV_ZVKovraSession::_commentStore() const { return nullptr; }
std::optional<std::string> ZV_ZVKovraSession::_clientID() const { return std::nullopt; }
void ZV_ZVKovraSession::_setClientID(const std::optional<std::string>&) {}
std::string ZV_ZVKovraSession::_defaultClientID() const { return {}; }
void ZV_ZVKovraSession::_setOwner(const std::optional<std::string>&) {}
void ZV_ZVKovraSession::_setCredentials(ZV_ZVCredentialRef) {}
void ZV_ZVKovraSession::_setSessionData(std::shared_ptr<ZV_DAVSession>) {}
void ZV_ZVKovraSession::_setIndexSession(std::shared_ptr<ZV_DAVSession>) {}
void ZV_ZVKovraSession::_setReportingSession(std::shared_ptr<ZV_DAVSession>) {}
void ZV_ZVKovraSession::_setMobilePublishConfigSession(std::shared_ptr<ZV_DAVSession>) {}
std::optional<std::string> ZV_ZVKovraSession::_sourceID() const { return std::nullopt; }
void ZV_ZVKovraSession::_setUserAgent(const std::string&) {}
uint32_t ZV_ZVKovraSession::_readTimeOut() { return 0; }
void ZV_ZVKovraSession::_setReadTimeOut(uint32_t) {}
std::optional<std::string> ZV_ZVKovraSession::_contentType() { return std::nullopt; }
void ZV_ZVKovraSession::_setContentType(const std::optional<std::string>&) {}
bool ZV_ZVKovraSession::_useBasicAuth() { return false; }
void ZV_ZVKovraSession::_setUseBasicAuth(bool) {}
void ZV_ZVKovraSession::_setTrustHeaderValue(const std::optional<std::string>&) {}
bool ZV_ZVKovraSession::_addTrustHeader() { return false; }
void ZV_ZVKovraSession::_setAddTrustHeader(bool) {}
std::shared_ptr<ZV_DAVSession> ZV_ZVKovraSession::_sessionData() { return nullptr; }
std::shared_ptr<ZV_DAVSession> ZV_ZVKovraSession::_indexSession() { return nullptr; }
std::shared_ptr<ZV_DAVSession> ZV_ZVKovraSession::_reportingSession() { return nullptr; }
std::shared_ptr<ZV_DAVSession> ZV_ZVKovraSession::_mobilePublishConfigSession() { return nullptr; }
std::optional<std::string> ZV_ZVKovraSession::_kovraPathForURI(const std::optional<std::string>&) const {
    return std::nullopt;
}
std::shared_ptr<ZV_ZVKovraSessionServices> ZV_ZVKovraSession::_services() { return nullptr; }
ZV_ZVTransactionRef ZV_ZVKovraSession::_dispatchRequest(const std::shared_ptr<ZV_AYOperation>&, PostHandler, qk::Value,
                                                        bool) {
    return nullptr;
}
ZV_ZVTransactionRef ZV_ZVKovraSession::_dispatchRequest(const std::shared_ptr<ZV_AYOperation>&, PostHandler, bool) {
    return nullptr;
}
ZV_ZVTransactionRef ZV_ZVKovraSession::_dispatchRequest(const std::shared_ptr<ZV_AYOperation>&, bool) {
    return nullptr;
}
ZV_ZVTransactionRef ZV_ZVKovraSession::_failedTransactionWithRequest(const std::shared_ptr<ZV_AYOperation>&,
                                                                     const ZV_AYErrorRef&) {
    return nullptr;
}
ZV_ZVTransactionRef ZV_ZVKovraSession::_refusedPathTransaction(const std::optional<std::string>&) { return nullptr; }
std::string ZV_ZVKovraSession::description() const { return "<ZVKovraSession>"; }
std::shared_ptr<ZV_DAVSession> ZV_ZVKovraSession::_initSessionDataWithHost(const std::optional<std::string>&, int32_t,
                                                                          const std::optional<std::string>&) {
    return nullptr;
}
