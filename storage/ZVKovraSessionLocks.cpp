// Placeholder bodies of the locks and the lock-token cache; replaced by the real ones.
#include "QuindleKit/ZVKovraSession.h"

#include "runtime/ThreadSafeMutableDictionary.h"

ZV_ThreadSafeMutableDictionary& ZV_ZVKovraSession::_recentLockTokens() {
    static auto* cache = new ZV_ThreadSafeMutableDictionary(10);
    return *cache;
}
ZV_ZVTransactionRef ZV_ZVKovraSession::lockResourceAtPath(const std::optional<std::string>&) { return nullptr; }
ZV_ZVTransactionRef ZV_ZVKovraSession::lockResourceAtPath(const std::optional<std::string>&, const std::string&) {
    return nullptr;
}
ZV_ZVTransactionRef ZV_ZVKovraSession::lockResourceAtPath(const std::optional<std::string>&, double) { return nullptr; }
ZV_ZVTransactionRef ZV_ZVKovraSession::lockResourceAtPath(const std::optional<std::string>&, double,
                                                          const std::string&) {
    return nullptr;
}
ZV_ZVTransactionRef ZV_ZVKovraSession::_lockResourceAtPath(const std::optional<std::string>&, double,
                                                           const std::optional<std::string>&) {
    return nullptr;
}
ZV_ZVTransactionRef ZV_ZVKovraSession::relockResourceAtPath(const std::optional<std::string>&) { return nullptr; }
ZV_ZVTransactionRef ZV_ZVKovraSession::relockResourceAtPath(const std::optional<std::string>&, double) {
    return nullptr;
}
ZV_ZVTransactionRef ZV_ZVKovraSession::_relockResourceAtPath(const std::optional<std::string>&, double,
                                                             const std::optional<std::string>&) {
    return nullptr;
}
ZV_ZVTransactionRef ZV_ZVKovraSession::unlockResourceAtPath(const std::optional<std::string>&) { return nullptr; }
void ZV_ZVKovraSession::_setLockToken(const std::optional<std::string>&, const std::optional<std::string>&, double) {}
void ZV_ZVKovraSession::_removeLockTokenForURI(const std::optional<std::string>&) {}
std::optional<std::string> ZV_ZVKovraSession::_lockTokenForURI(const std::optional<std::string>&, bool) const {
    return std::nullopt;
}
std::optional<std::string> ZV_ZVKovraSession::_lockTokenForURI(const std::optional<std::string>&) const {
    return std::nullopt;
}
std::string ZV_ZVKovraSession::_lockIdentifierForURI(const std::string&) const { return {}; }
std::optional<std::string> ZV_ZVKovraSession::_queryServerForLockToken(const std::string&) { return std::nullopt; }
void ZV_ZVKovraSession::_lockRequestPostHandler(const ZV_ZVTransactionRef&) {}
void ZV_ZVKovraSession::_unlockRequestPostHandler(const ZV_ZVTransactionRef&) {}
ZV_ZVTransactionRef ZV_ZVKovraSession::_lockResourceAtPathWithETag(const std::optional<std::string>&, double,
                                                                   const std::optional<std::string>&,
                                                                   const std::optional<std::string>&) {
    return nullptr;
}
ZV_ZVTransactionRef ZV_ZVKovraSession::_relockOrUnlock(const std::optional<std::string>&, std::optional<double>) {
    return nullptr;
}
