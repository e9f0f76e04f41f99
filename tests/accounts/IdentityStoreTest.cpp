// The identity store: creation, setters, the storage URL, the User-Agent text, descriptions
// and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuindleKit/ZVAccount.h"
#include "QuindleKit/ZVIdentityStore.h"
#include "QuindleKit/ZVSecondaryUser.h"
#include "runtime/ZVUtilities.h"
#include "support/Watchdog.h"

namespace {

using Text = std::optional<std::string>;
const Text kNil = std::nullopt;

// Checks which arguments creation insists on, then that a new store reports exactly what it was
// given and nothing more.
TEST(AccountsIdentityStore, CreationNeedsNameAndApplicationID) {
    struct Case {
        Text name, password, owner, applicationID;
        bool made;
    };
    // The rows separate nil from empty: a nil name is refused, while "" is accepted and must read
    // back as "".
    const Case cases[] = {
        {"ann", "pw", "bob", "com.example.app", true},
        {"ann", kNil, kNil, "com.example.app", true},  // password and owner may be nil
        {"", "pw", "bob", "com.example.app", true},    // empty is not nil
        {kNil, "pw", "bob", "com.example.app", false},
        {"ann", "pw", "bob", kNil, false},
        {kNil, kNil, kNil, kNil, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.value_or("(nil)") + " / " + c.applicationID.value_or("(nil)"));
        auto store = ZV_ZVIdentityStore::initWithName(c.name, c.password, c.owner, c.applicationID);
        // Stops the test on a mismatch, so that the checks below never run on a store that should
        // not exist.
        ASSERT_EQ(store != nullptr, c.made);
        // A null store was the expected result for this row, and there is nothing further to read.
        if (!store) continue;
        EXPECT_EQ(store->name(), c.name);
        EXPECT_EQ(store->password(), c.password);
        EXPECT_EQ(store->owner(), c.owner);
        EXPECT_EQ(store->applicationID(), c.applicationID);
        // No managed name was given, so the getter answers with the name; the missing
        // QDManagedNameKey below shows that this fallback is worked out on reading and not stored.
        EXPECT_EQ(store->managedName(), c.name);
        EXPECT_EQ(store->applicationName(), kNil);
        EXPECT_EQ(store->_applicationPrefix(), kNil);
        EXPECT_EQ(store->_diskURL(), nullptr);
        // Unset values leave no key behind.
        const qk::Dictionary info = store->_credentialInfo();
        EXPECT_EQ(info.contains("QDNameKey"), true);
        EXPECT_EQ(info.contains("QDPasswordKey"), c.password.has_value());
        EXPECT_EQ(info.contains("QDOwnerKey"), c.owner.has_value());
        EXPECT_FALSE(info.contains("QDManagedNameKey"));
        EXPECT_FALSE(info.contains("QDDiskURLKey"));
    }
}

// Puts every setter through the same round trip by member pointer: set, read back, set to nil,
// read nil. A new text field with these signatures needs only another row.
TEST(AccountsIdentityStore, SettersStoreAndNilRemoves) {
    auto store = ZV_ZVIdentityStore::initWithName("ann", "pw", "bob", "com.example.app");
    ASSERT_TRUE(store);
    using Setter = void (ZV_ZVIdentityStore::*)(const Text&);
    using Getter = Text (ZV_ZVIdentityStore::*)() const;
    struct Case {
        const char* what;
        Setter set;
        Getter get;
        // With a key, the row also checks that the dictionary entry appears and disappears
        // together with the value.
        const char* key;  // in the credential dictionary, or nullptr for the application fields
    };
    // Two rows share the applicationID getter, because both _setApplicationID and setApplicationID
    // must change the same field.
    const Case cases[] = {
        {"name", &ZV_ZVIdentityStore::_setName, &ZV_ZVIdentityStore::name, "QDNameKey"},
        {"password", &ZV_ZVIdentityStore::_setPassword, &ZV_ZVIdentityStore::password, "QDPasswordKey"},
        {"owner", &ZV_ZVIdentityStore::_setOwner, &ZV_ZVIdentityStore::owner, "QDOwnerKey"},
        {"applicationID", &ZV_ZVIdentityStore::_setApplicationID, &ZV_ZVIdentityStore::applicationID, nullptr},
        {"setApplicationID", &ZV_ZVIdentityStore::setApplicationID, &ZV_ZVIdentityStore::applicationID, nullptr},
        {"applicationName", &ZV_ZVIdentityStore::setApplicationName, &ZV_ZVIdentityStore::applicationName, nullptr},
        {"prefix", &ZV_ZVIdentityStore::_setApplicationPrefix, &ZV_ZVIdentityStore::_applicationPrefix, nullptr},
    };
    // All rows use one store, and each leaves its field nil, so a later row cannot pass on a value
    // left by an earlier one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The row's label goes into the value, for example "new owner", so a setter that wrote to
        // another field would not match.
        std::string value = std::string("new ") + c.what;
        ((*store).*c.set)(value);
        value += " changed later";  // the store keeps its own copy
        EXPECT_EQ(((*store).*c.get)(), Text(std::string("new ") + c.what));
        if (c.key) {
            EXPECT_EQ(store->_credentialInfo().get(c.key), qk::Value(std::string("new ") + c.what));
        }
        ((*store).*c.set)(kNil);
        EXPECT_EQ(((*store).*c.get)(), kNil);
        if (c.key) {
            // Nil must remove the key itself; an entry holding an empty value would still count as
            // contained.
            EXPECT_FALSE(store->_credentialInfo().contains(c.key));
        }
    }
}

// The order of steps matters: the rename comes while a managed name is set and must not touch it.
// Once that is cleared, the fallback gives the current name "anna", not the "ann" from creation.
TEST(AccountsIdentityStore, ManagedNameFallsBackToName) {
    auto store = ZV_ZVIdentityStore::initWithName("ann", "pw", "bob", "com.example.app");
    ASSERT_TRUE(store);
    EXPECT_EQ(store->managedName(), Text("ann"));
    store->setManagedName("managed");
    EXPECT_EQ(store->managedName(), Text("managed"));
    store->_setName("anna");
    EXPECT_EQ(store->managedName(), Text("managed"));
    store->setManagedName(kNil);
    EXPECT_EQ(store->managedName(), Text("anna"));
    EXPECT_FALSE(store->_credentialInfo().contains("QDManagedNameKey"));
}

// A valid host, port and scheme replace the stored URL, and parts that form no URL leave the
// previous one in place.
TEST(AccountsIdentityStore, DiskURLIsStoredAndKeptOnBadText) {
    auto store = ZV_ZVIdentityStore::initWithName("ann", "pw", "bob", "com.example.app");
    ASSERT_TRUE(store);
    store->_setDiskHost("disk.example.com", 443, "https");
    qk::URLRef url = store->_diskURL();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "https://disk.example.com:443");
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "disk.example.com");
    EXPECT_EQ(url->port(), std::optional<uint16_t>(443));
    // Stored as a URL object, not as text.
    const qk::Dictionary info = store->_credentialInfo();
    // The dictionary is held in a named variable because find() returns a pointer, which must not
    // outlive what it points into.
    const qk::Value* stored = info.find("QDDiskURLKey");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->objectAs<qk::URL>(), url);

    struct Bad {
        Text host;
        int32_t port;
        Text scheme;
    };
    // Each row spoils one part and keeps the others valid. Ports must fit 0 to 65535, so -1 and
    // 70000 fall on either side, and a scheme must start with a letter, which rules out "1http".
    const Bad bad[] = {
        {"bad host", 80, "http"},     // a blank
        {"disk.example.com", -1, "http"},
        {"disk.example.com", 70000, "http"},
        {"disk.example.com", 80, kNil},  // "(null)://..." is no URL
        {"disk.example.com", 80, "1http"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.host.value_or("(nil)") + ":" + std::to_string(b.port));
        store->_setDiskHost(b.host, b.port, b.scheme);
        // Compared with the URL read before the loop, so a row that cleared or replaced it fails
        // here.
        EXPECT_EQ(store->_diskURL(), url);
    }
    // The refused calls must not block later ones: a valid host still replaces the URL, port and
    // scheme included.
    store->_setDiskHost("other.example.com", 8080, "http");
    ASSERT_TRUE(store->_diskURL());
    EXPECT_EQ(store->_diskURL()->absoluteString(), "http://other.example.com:8080");
}

// Changes one entry and removes another in the returned dictionary; neither may reach the store,
// whose values change only through its setters.
TEST(AccountsIdentityStore, CredentialInfoIsACopy) {
    auto store = ZV_ZVIdentityStore::initWithName("ann", "pw", "bob", "com.example.app");
    ASSERT_TRUE(store);
    qk::Dictionary info = store->_credentialInfo();
    info.set("QDNameKey", "mallory");
    info.remove("QDPasswordKey");
    EXPECT_EQ(store->name(), Text("ann"));
    EXPECT_EQ(store->password(), Text("pw"));
}

// --- User-Agent ------------------------------------------------------------------------------

TEST(AccountsUserAgent, VersionPartFromTheVersionNumber) {
    struct Case {
        int32_t version;
        const char* part;
    };
    // The last hexadecimal digit is the patch, the one before it the minor version, and the rest
    // the major: 0x2413 gives 24, 1 and 3. Digits are written as they stand in lower-case
    // hexadecimal, so 0x240F ends in "f" and not in "15".
    const Case cases[] = {
        {0x2413, "24.1.3"},
        {0x240F, "24.0.f"},
        {0x0610, "6.1.0"},  // a one-digit major version: three hexadecimal digits
        {0x0619, "6.1.9"},
        {0x0100, "1.0.0"},
        {0x00FF, "(null)"},  // two digits spell no version
        {0x0009, "(null)"},
        {0, "(null)"},       // the query failed
        {-1, "(null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // With no application name or ID, the version is the only part that can differ between
        // rows.
        EXPECT_EQ(ZV_ZVIdentityStore::_userAgentWithOSVersion(c.version, kNil, kNil),
                  std::string("QuindleKit-E-ZV8-I (") + c.part + ")");
    }
}

TEST(AccountsUserAgent, ApplicationPartsPickTheForm) {
    struct Case {
        Text applicationName, applicationID;
        int32_t version;
        const char* expected;
    };
    // The ID goes inside the parentheses after "; " and the name follows them after a blank,
    // percent-escaped byte by byte: the two UTF-8 bytes C3 A9 become %C3%A9 and "#" becomes %23. A
    // part that is nil takes its separator with it.
    const Case cases[] = {
        {"My App", "com.example.app", 0x2413, "QuindleKit-E-ZV8-I (24.1.3; com.example.app) My%20App"},
        {"My App", kNil, 0x2413, "QuindleKit-E-ZV8-I (24.1.3) My%20App"},
        {kNil, "com.example.app", 0x2413, "QuindleKit-E-ZV8-I (24.1.3; com.example.app)"},
        {kNil, kNil, 0x2413, "QuindleKit-E-ZV8-I (24.1.3)"},
        {"Caf\xC3\xA9#1", "id", 0x0610, "QuindleKit-E-ZV8-I (6.1.0; id) Caf%C3%A9%231"},
        {"App", "id", 0, "QuindleKit-E-ZV8-I ((null); id) App"},  // a missing version keeps its slot
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(ZV_ZVIdentityStore::_userAgentWithOSVersion(c.version, c.applicationName, c.applicationID),
                  c.expected);
    }
}

// Ties the store to the static function tested above: the same fields and the system's version
// must give the same text.
TEST(AccountsUserAgent, StoreUsesItsFieldsAndThisSystemsVersion) {
    auto store = ZV_ZVIdentityStore::initWithName("ann", "pw", "bob", "com.example.app");
    ASSERT_TRUE(store);
    store->setApplicationName("My App");
    const int32_t version = ZV_ZVUtilities::_osVersionNum();
    EXPECT_EQ(store->_userAgent(),
              ZV_ZVIdentityStore::_userAgentWithOSVersion(version, std::string("My App"), std::string("com.example.app")));
    // Every kernel this runs on reports a version: the text carries it.
    ASSERT_GT(version, 0);
    // Searches for the placeholder that stands in for an unknown version; the text is printed on
    // failure to show which part was missing.
    EXPECT_EQ(store->_userAgent().find("(null)"), std::string::npos) << store->_userAgent();
}

// --- Descriptions ----------------------------------------------------------------------------

TEST(AccountsDescriptions, NeverShowThePassword) {
    // A text that occurs in none of the other values used here, so finding it in a description can
    // only mean the password was written out.
    const std::string password = "s3cret-Pa55";
    auto store = ZV_ZVIdentityStore::initWithName("ann", password, "bob", "com.example.app");
    auto account = ZV_ZVAccount::initWithName("ann", password, "com.example.app");
    auto super = ZV_ZVSuperAccount::accountWithName("ann", password, "com.example.app");
    auto secondary = ZV_ZVSecondaryUser::secondaryUserWithName("ann", password, "bob", "com.example.app");
    ASSERT_TRUE(store && account && super && secondary);
    // Sets the URL too, so that the store is described with more than its creation values.
    store->_setDiskHost("disk.example.com", 443, "https");
    const std::pair<std::string, std::string> described[] = {
        {"store", store->description()},
        {"account", account->description()},
        {"super account", super->description()},
        {"secondary user", secondary->description()},
    };
    for (const auto& [what, text] : described) {
        SCOPED_TRACE(what + ": " + text);
        EXPECT_EQ(text.find(password), std::string::npos);
        // Without this check an empty description would pass the search for the password.
        EXPECT_NE(text.find("ann"), std::string::npos);
    }
}

// --- Concurrency -----------------------------------------------------------------------------

// Worker threads read the credentials while requests run; the host may change them meanwhile.
// Every value read is one that was written, never a torn or freed one.
TEST(AccountsIdentityStore, ReadersAndAWriterAtOnce) {
    // Declared first and therefore destroyed last, after the threads are joined and the stores are
    // gone, so it covers the whole test.
    qk::test::Watchdog watchdog{120, "identity store concurrency test"};
    auto store = ZV_ZVIdentityStore::initWithName("name-0", "password-0", "owner", "com.example.app");
    auto account = ZV_ZVAccount::initWithName("name-0", "password-0", "com.example.app");
    ASSERT_TRUE(store && account);
    constexpr int kRounds = 3000;
    // Both atomics are shared by all threads without a lock: the flag tells the readers to stop,
    // the counter collects their failures.
    std::atomic<bool> writing{true};
    std::atomic<int> badReads{0};

    // rfind with position 0 can match only at the very start, so this is a prefix test that does
    // not search the rest. A nil text counts as a bad read.
    auto startsWith = [](const Text& text, const char* prefix) {
        return text && text->rfind(prefix, 0) == 0;
    };
    // Takes the common credential type, so the same loop reads the store directly and through an
    // account. Failures are counted rather than asserted, and the test checks the total once at
    // the end.
    auto reader = [&](const ZV_ZVCredential& credentials) {
        int rounds = 0;
        // The minimum of ten rounds makes a reader do some work even if the writer finished before
        // its thread got to run.
        while (writing.load() || rounds < 10) {
            ++rounds;
            // Only the prefix is compared, since the number may move on between any two reads; a
            // name from round 5 beside a password from round 6 is allowed.
            if (!startsWith(credentials.name(), "name-")) ++badReads;
            if (!startsWith(credentials.password(), "password-")) ++badReads;
            // Read once into a variable: two calls could return different values, and testing each
            // against one prefix could fail although both were valid.
            const Text managed = credentials.managedName();
            if (!startsWith(managed, "name-") && !startsWith(managed, "managed-")) ++badReads;
            if (credentials._userAgent().rfind("QuindleKit-E-ZV8-I (", 0) != 0) ++badReads;
            (void)credentials.applicationID();
            (void)credentials.applicationName();
            (void)credentials._applicationPrefix();
            // A null URL is no failure, because none is set until the writer's first round reaches
            // _setDiskHost.
            if (auto url = credentials._diskURL(); url && url->host().rfind("host-", 0) != 0) ++badReads;
        }
    };
    // No ASSERT may stand between here and the joins: an early return would destroy threads that
    // are still joinable, which terminates the process.
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        // std::thread copies its arguments, so std::cref is needed to make the readers watch this
        // very store.
        readers.emplace_back(reader, std::cref(*store));
        readers.emplace_back(reader, std::cref(static_cast<const ZV_ZVCredential&>(*account)));
    }
    for (int round = 1; round <= kRounds; ++round) {
        const std::string n = std::to_string(round);
        store->_setName("name-" + n);
        // Adds 0 to 6 letters so that the length changes along with the digits: round 7 adds none,
        // round 8 writes "password-8x".
        store->_setPassword("password-" + n + std::string(round % 7, 'x'));
        // Even rounds clear the managed name, which makes readers go through the fallback to the
        // name while that name is changing too.
        store->setManagedName(round % 2 ? Text("managed-" + n) : kNil);
        store->setApplicationName("Application " + n);
        store->setApplicationID("com.example.app" + n);
        store->_setApplicationPrefix("prefix-" + n);
        store->_setDiskHost("host-" + n, 443, "https");
        account->_setName("name-" + n);
        account->_setPassword("password-" + n + std::string(round % 5, 'y'));
        // Clears on every third round instead of every second, so the account goes through a
        // different sequence from the store.
        account->setManagedName(round % 3 ? Text("managed-" + n) : kNil);
        account->setApplicationName("Application " + n);
        account->_setDiskHost("host-" + n, 80, "http");
    }
    // Cleared only after the last write, so the readers overlap with the whole run of the writer.
    writing.store(false);
    // The joins come before the count is read, as a running reader could still add to it, and
    // before the locals that the lambda refers to go out of scope.
    for (auto& thread : readers) thread.join();
    EXPECT_EQ(badReads.load(), 0);
}

}  // namespace
