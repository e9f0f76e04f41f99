/*
 * Keeps passwords in two vectors in memory and hands out one process-wide store that can be
 * swapped at run time. Calls on the in-memory store scan linearly under its mutex, and the setters
 * replace a matching entry instead of adding a second, so a key has at most one entry. Old secrets
 * go through wipe() before their strings are overwritten, erased or destroyed. Swapping the shared
 * store is guarded by a mutex of its own.
 */
#include "platform/CredentialStore.h"

#include <algorithm>

#include "platform/Secret.h"
#include "platform/http/HTTPURL.h"

namespace qk {

namespace {

struct SharedStore {
    std::mutex mutex;
    std::shared_ptr<CredentialStore> store = std::make_shared<InMemoryCredentialStore>();
};

SharedStore& sharedStore() {
    // Leaking it keeps the store usable from destructors that run at process exit, whatever their
    // order.
    static SharedStore* shared = new SharedStore;  // process-wide, never destroyed
    return *shared;
}

}  // namespace

// The returned pointer is a share of ownership taken under the lock, so a caller can go on using
// its store after setShared() has installed another.
std::shared_ptr<CredentialStore> CredentialStore::shared() {
    std::lock_guard lock(sharedStore().mutex);
    return sharedStore().store;
}

void CredentialStore::setShared(std::shared_ptr<CredentialStore> store) {
    if (!store) store = std::make_shared<InMemoryCredentialStore>();
    std::lock_guard lock(sharedStore().mutex);
    sharedStore().store = std::move(store);
}

InMemoryCredentialStore::~InMemoryCredentialStore() {
    for (auto& item : internet_) wipe(item.secret);
    for (auto& item : application_) wipe(item.secret);
}

int32_t InMemoryCredentialStore::findInternetPasswords(CredentialProtocol protocol, const std::string& server,
                                                       int32_t port, std::vector<InternetPassword>* items) {
    if (!items || server.empty()) return kCredentialStoreInvalidParameter;
    std::lock_guard lock(mutex_);
    // Cleared only after the parameter check: a refused call leaves the vector as it was, while a
    // search without a match empties it.
    items->clear();
    for (const auto& item : internet_)
        if (item.protocol == protocol && item.port == port && http::equalsIgnoringCase(item.server, server))
            items->push_back(item);
    return items->empty() ? kCredentialStoreItemNotFound : kCredentialStoreSuccess;
}

int32_t InMemoryCredentialStore::setInternetPassword(const InternetPassword& item) {
    if (item.server.empty()) return kCredentialStoreInvalidParameter;
    std::lock_guard lock(mutex_);
    for (auto& existing : internet_) {
        if (existing.protocol == item.protocol && existing.port == item.port && existing.account == item.account &&
            http::equalsIgnoringCase(existing.server, item.server)) {
            // Only the secret changes, so the entry keeps its position and its first spelling of
            // the server: storing for "Example.com" and then "example.com" leaves one entry under
            // "Example.com". Wiping comes first because the assignment may free the old buffer.
            wipe(existing.secret);
            existing.secret = item.secret;
            return kCredentialStoreSuccess;
        }
    }
    internet_.push_back(item);
    return kCredentialStoreSuccess;
}

int32_t InMemoryCredentialStore::removeInternetPassword(CredentialProtocol protocol, const std::string& server,
                                                        int32_t port, const std::string& account) {
    // An empty server is not refused here but finds nothing, since setInternetPassword() stores no
    // such item.
    std::lock_guard lock(mutex_);
    auto it = std::find_if(internet_.begin(), internet_.end(), [&](const InternetPassword& item) {
        return item.protocol == protocol && item.port == port && item.account == account &&
               http::equalsIgnoringCase(item.server, server);
    });
    if (it == internet_.end()) return kCredentialStoreItemNotFound;
    wipe(it->secret);
    internet_.erase(it);
    return kCredentialStoreSuccess;
}

int32_t InMemoryCredentialStore::findApplicationPassword(const std::string& service, const std::string& account,
                                                         std::string* secret) {
    if (!secret || service.empty()) return kCredentialStoreInvalidParameter;
    std::lock_guard lock(mutex_);
    for (const auto& item : application_) {
        if (item.service == service && item.account == account) {
            *secret = item.secret;
            return kCredentialStoreSuccess;
        }
    }
    // The caller's string is left untouched when nothing matches. An empty account is a key like
    // any other; only an empty service is refused.
    return kCredentialStoreItemNotFound;
}

int32_t InMemoryCredentialStore::setApplicationPassword(const std::string& service, const std::string& account,
                                                        const std::string& secret) {
    if (service.empty()) return kCredentialStoreInvalidParameter;
    std::lock_guard lock(mutex_);
    for (auto& item : application_) {
        if (item.service == service && item.account == account) {
            wipe(item.secret);
            item.secret = secret;
            return kCredentialStoreSuccess;
        }
    }
    application_.push_back({service, account, secret});
    return kCredentialStoreSuccess;
}

int32_t InMemoryCredentialStore::removeApplicationPassword(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(application_.begin(), application_.end(), [&](const ApplicationPassword& item) {
        return item.service == service && item.account == account;
    });
    if (it == application_.end()) return kCredentialStoreItemNotFound;
    wipe(it->secret);
    application_.erase(it);
    return kCredentialStoreSuccess;
}

}  // namespace qk
