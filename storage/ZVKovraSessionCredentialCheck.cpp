// Placeholder bodies of the credential check; replaced by the real check.
#include "QuindleKit/ZVKovraSession.h"

void ZV_ZVKovraSession::_checkPreAuth(const ZV_ZVTransactionRef&) {}
void ZV_ZVKovraSession::_checkIndexingPreAuth(const ZV_ZVTransactionRef&) {}
int32_t ZV_ZVKovraSession::validateAccess() { return 100; }
int32_t ZV_ZVKovraSession::_validateSessionCredentials() { return 100; }
int32_t ZV_ZVKovraSession::_validateIndexingCredentials() { return 100; }
int32_t ZV_ZVKovraSession::_validateCredentialsWithPath(const std::string&, const std::shared_ptr<ZV_DAVSession>&) {
    return 100;
}
bool ZV_ZVKovraSession::_hasPublicUsername() { return false; }
