// Credentials for the storage-session tests, each value set by the test.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "QuindleKit/URL.h"
#include "QuindleKit/ZVCredential.h"

namespace qk::test {

// The getters read the public fields at each call, so a test can change a value after construction
// and later calls return the new one.
class StandInCredentials : public ZV_ZVCredential {
public:
    // Members are initialised in the order of their declaration, so ownerValue copies nameValue
    // after it has been filled, not the moved-from parameter. Keep nameValue declared before
    // ownerValue.
    StandInCredentials(std::optional<std::string> name, std::optional<std::string> password)
        : nameValue(std::move(name)), passwordValue(std::move(password)), ownerValue(nameValue) {}
    static std::shared_ptr<StandInCredentials> member(const std::string& name, const std::optional<std::string>& password) {
        return std::make_shared<StandInCredentials>(name, password);
    }
    // A secondary user `name` of the member `owner`: it signs in to the storage host as
    // "name@owner".
    static std::shared_ptr<StandInCredentials> secondaryUser(const std::string& name, const std::string& owner,
                                                             const std::optional<std::string>& password) {
        // The constructor makes the name its own owner, so the owner has to be replaced
        // afterwards. With name "amy" and owner "bob", name() gives "amy", owner() gives "bob" and
        // _isSecondaryUser() is true.
        auto credentials = std::make_shared<StandInCredentials>(name, password);
        credentials->ownerValue = owner;
        credentials->secondary = true;
        return credentials;
    }

    std::optional<std::string> owner() const override { return ownerValue; }
    std::optional<std::string> password() const override { return passwordValue; }
    std::optional<std::string> name() const override { return nameValue; }
    // Falls back to the plain name only while no managed name is set; an empty string counts as
    // set and is returned.
    std::optional<std::string> managedName() const override { return managedNameValue ? managedNameValue : nameValue; }
    std::optional<std::string> applicationID() const override { return applicationIDValue; }
    std::optional<std::string> applicationName() const override { return applicationNameValue; }
    std::optional<std::string> _applicationPrefix() const override { return prefix; }
    qk::URLRef _diskURL() const override { return diskURL; }
    std::string _userAgent() const override { return userAgent; }
    bool _isSecondaryUser() const override { return secondary; }

    std::optional<std::string> nameValue;
    std::optional<std::string> passwordValue;
    std::optional<std::string> ownerValue;
    std::optional<std::string> managedNameValue;
    // Has a value from the start, unlike the application name and prefix, which stay nullopt until
    // a test sets them.
    std::optional<std::string> applicationIDValue = std::string("com.example.tests");
    std::optional<std::string> applicationNameValue;
    std::optional<std::string> prefix;
    qk::URLRef diskURL;
    std::string userAgent = "QuindleKit-tests";
    bool secondary = false;
};

}  // namespace qk::test
