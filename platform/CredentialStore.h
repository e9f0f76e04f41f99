// The secure credential store: internet passwords by protocol, server and port, and
// application passwords by service and account. In memory unless the host installs its
// own store. Secrets are never logged and never shown by a description.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qk {

enum class CredentialProtocol { HTTP, HTTPS, HTTPProxy, HTTPSProxy };

// Status codes of the store's calls.
enum CredentialStoreStatus : int32_t {
    kCredentialStoreSuccess = 0,
    kCredentialStoreItemNotFound = 1,
    kCredentialStoreDuplicateItem = 2,
    kCredentialStoreInvalidParameter = 3,
    kCredentialStoreNotAvailable = 4,
};

struct InternetPassword {
    CredentialProtocol protocol = CredentialProtocol::HTTP;
    std::string server;
    int32_t port = 0;
    std::string account;
    std::string secret;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // Items matching protocol, server (compared ignoring case) and port, oldest first.
    virtual int32_t findInternetPasswords(CredentialProtocol protocol, const std::string& server, int32_t port,
                                          std::vector<InternetPassword>* items) = 0;
    // Adds or replaces the item of the same protocol, server, port and account.
    virtual int32_t setInternetPassword(const InternetPassword& item) = 0;
    virtual int32_t removeInternetPassword(CredentialProtocol protocol, const std::string& server, int32_t port,
                                           const std::string& account) = 0;

    virtual int32_t findApplicationPassword(const std::string& service, const std::string& account,
                                            std::string* secret) = 0;
    virtual int32_t setApplicationPassword(const std::string& service, const std::string& account,
                                           const std::string& secret) = 0;
    virtual int32_t removeApplicationPassword(const std::string& service, const std::string& account) = 0;

    // The process-wide store (in memory until the host installs another); never destroyed.
    static std::shared_ptr<CredentialStore> shared();
    // nullptr restores a fresh in-memory store.
    static void setShared(std::shared_ptr<CredentialStore> store);
};

class InMemoryCredentialStore : public CredentialStore {
public:
    InMemoryCredentialStore() = default;
    ~InMemoryCredentialStore() override;

    int32_t findInternetPasswords(CredentialProtocol protocol, const std::string& server, int32_t port,
                                  std::vector<InternetPassword>* items) override;
    int32_t setInternetPassword(const InternetPassword& item) override;
    int32_t removeInternetPassword(CredentialProtocol protocol, const std::string& server, int32_t port,
                                   const std::string& account) override;
    int32_t findApplicationPassword(const std::string& service, const std::string& account,
                                    std::string* secret) override;
    int32_t setApplicationPassword(const std::string& service, const std::string& account,
                                   const std::string& secret) override;
    int32_t removeApplicationPassword(const std::string& service, const std::string& account) override;

private:
    struct ApplicationPassword {
        std::string service, account, secret;
    };
    std::mutex mutex_;
    std::vector<InternetPassword> internet_;
    std::vector<ApplicationPassword> application_;
};

}  // namespace qk
