// The storage session's credential check against real servers: Apache's member areas (Digest
// realm "Kovra"), a closed port, a name that does not resolve, tinyproxy refusing the proxy
// credentials and a scripted peer; the public fallback; one probe for many transactions.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuindleKit/ZVKovraSession.h"
#include "dav/DAVAuthentication.h"
#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"
#include "platform/CredentialStore.h"
#include "platform/ProxySettings.h"
#include "platform/UserDefaults.h"
#include "platform/http/HTTPStream.h"
#include "runtime/ZVUtilities.h"
#include "support/CredentialsStandIn.h"
#include "support/ApacheAccessLog.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/RequestOutcome.h"
#include "support/Watchdog.h"
#include "tests/requests/TransactionTestSupport.h"

namespace {

using qk::test::ApacheAccessLog;
using qk::test::closedLoopbackPort;
using qk::test::errorText;
using qk::test::LogCapture;
using qk::test::PeerProcess;
using qk::test::proxiedLoopbackName;
using qk::test::RecordingDelegate;
using qk::test::StandInCredentials;
using qk::test::Watchdog;

// The log checks search for this text literally, so it has to be a string that no ordinary log
// line would contain.
constexpr const char* kWrongPassword = "wrong-secret-17";

// Debug dumps on for a scope, so that a password shown anywhere in a message would be caught.
class DebugLoggingScope {
public:
    // The level is stored first and the settings reset after it; the destructor follows the same
    // order. It removes the key instead of putting back an earlier value, so a nested scope would
    // end debug logging for the outer one too.
    DebugLoggingScope() {
        qk::UserDefaults::standard().set(ZV_kZVLoggingLevel, ZV_kZVDebugLogging);
        ZV_ZVUtilities::_resetSettingsForTesting();
    }
    ~DebugLoggingScope() {
        qk::UserDefaults::standard().remove(ZV_kZVLoggingLevel);
        ZV_ZVUtilities::_resetSettingsForTesting();
    }
};

// A plain substring search: an encoded or hashed form of a secret does not count as a match.
// Secrets must not be empty, because find("") returns 0 and every line would then fail. An empty
// list of lines passes.
void expectNoSecret(const std::vector<std::string>& lines, const std::vector<std::string>& secrets) {
    for (const auto& line : lines)
        for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// One Apache process serves the whole suite, while the trusted CA file, the proxy settings and the
// log mark are set up again for each test. CA file and proxies are process-wide, so each test
// saves them and puts them back. A test reads the log through count, which looks at once, or
// awaitCount, which waits. To show that something was not sent it calls fence first.
class CredentialCheckApache : public ::testing::Test {
protected:
    // Nothing is asserted here; the outcome and its reason are only stored, and SetUp turns them
    // into a skip or a failure for each test. The raw pointer owns the process from here until
    // TearDownTestSuite deletes it.
    static void SetUpTestSuite() {
        outcome_ = PeerProcess::Outcome::Failed;
        apache_ = qk::test::startApache(&outcome_, &why_).release();
    }
    static void TearDownTestSuite() {
        delete apache_;
        apache_ = nullptr;
    }
    void SetUp() override {
        if (!apache_) {
            // A missing installation skips the test only where peers are optional; any other
            // failed start is a failure. Both macros return from SetUp, and GoogleTest then leaves
            // out the test body but still calls TearDown.
            if (outcome_ == PeerProcess::Outcome::NotInstalled && !qk::test::peersRequired())
                GTEST_SKIP() << "peer not installed: " << why_;
            FAIL() << "apache did not start: " << why_;
        }
        savedCA_ = qk::HTTPStream::trustedCAFile();
        qk::HTTPStream::setTrustedCAFile(apache_->value("CA_FILE"));
        savedProxies_ = ZV_DAVSession::_proxiesConf();
        // An empty configuration keeps proxies set on the machine out of the way, so that requests
        // reach Apache directly and show up in its log.
        ZV_DAVSession::_setProxiesConf(qk::Dictionary());
        log_ = ApacheAccessLog(*apache_);
        log_.markStart();
    }
    void TearDown() override {
        // SetUp stopped before it saved anything in this case, so restoring now would overwrite
        // the process-wide settings with empty members.
        if (!apache_) return;
        qk::HTTPStream::setTrustedCAFile(savedCA_);
        ZV_DAVSession::_setProxiesConf(savedProxies_);
        // Asynchronous ends may still be on their way back from a worker.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Keeps the run loop turning in steps of 0.01 s until no transaction is being watched, so
        // that a late end does not land in the next test. After 20 s it gives up without reporting
        // a failure.
        while (ZV_ZVTransaction::_watchList().count() != 0 && std::chrono::steady_clock::now() < deadline)
            qk::test::runFor(0.01);
    }

    // The prefix becomes the first path segment and so picks the Apache area: "members-503" with
    // bob leads to /members-503/bob/Documents/.
    static std::shared_ptr<StandInCredentials> member(const std::string& name,
                                                      const std::optional<std::string>& password,
                                                      const std::string& prefix = "members") {
        auto credentials = StandInCredentials::member(name, password);
        credentials->prefix = prefix;
        return credentials;
    }
    // The owner decides whose area is addressed, the credentials who asks: carol with owner "bob"
    // probes /members/bob/Documents/. Without an owner the member's own name is used in the path.
    static ZV_ZVKovraSessionRef storageSession(const std::shared_ptr<StandInCredentials>& credentials,
                                               const std::optional<std::string>& owner = std::nullopt) {
        return ZV_ZVKovraSession::_initWithCredentials(credentials, owner, "127.0.0.1", apache_->port("HTTP_PORT"),
                                                       "http");
    }

    // Lines since the test began that hold the text.
    int count(const std::string& text) const { return log_.countSinceStart(text); }
    // Waits (bounded) until `expected` are in.
    int awaitCount(const std::string& text, int expected) const {
        return log_.awaitCount(text, expected, std::chrono::seconds(10));
    }
    // One request of its own, logged after everything sent before it had been answered: what
    // is not in the log by then was never sent.
    void fence() {
        // The counter gives each fence of a test a log line of its own. The blank after the URI in
        // the search text keeps "fence=1" from matching "fence=10".
        const std::string query = "fence=" + std::to_string(++fences_);
        const std::string uri = "/hello.txt?" + query;
        // A separate plain session without credentials, so the fence neither triggers a credential
        // check nor changes the state of the session under test.
        auto request = ZV_DAVRequest::requestWithSession(
            ZV_DAVSession::initWithScheme("http", "127.0.0.1", apache_->port("HTTP_PORT")), "HEAD", "/hello.txt");
        request->setQueryString(query);
        request->dispatch();
        // A failed ASSERT returns from this helper only. The calling test is marked as failed but
        // carries on with its next statement.
        ASSERT_EQ(awaitCount("\"HEAD " + uri + " ", 1), 1);
    }

    // For "/members/bob/Documents/" and 401 this gives "HEAD /members/bob/Documents/ HTTP/1.1"
    // 401, with the quotes as in the log. Since " HTTP/1.1" follows the path directly, requests
    // for files below that folder do not match.
    static std::string probeLine(const std::string& path, int status) {
        return "\"HEAD " + path + " HTTP/1.1\" " + std::to_string(status) + " ";
    }

    // Null when the start failed; SetUp and TearDown both test for that before they touch it.
    static PeerProcess* apache_;
    static PeerProcess::Outcome outcome_;
    static std::string why_;
    ApacheAccessLog log_;
    int fences_ = 0;
    std::optional<std::string> savedCA_;
    qk::Dictionary savedProxies_;
};

PeerProcess* CredentialCheckApache::apache_ = nullptr;
PeerProcess::Outcome CredentialCheckApache::outcome_ = PeerProcess::Outcome::Failed;
std::string CredentialCheckApache::why_;

TEST_F(CredentialCheckApache, CodesFromRealCauses) {
    // One limit covers the whole table, so a row added below has to fit into it as well.
    Watchdog watchdog(240, "credential check codes");
    enum class Port { Http, Https, Closed };
    struct Case {
        const char* what;
        const char* name;
        std::optional<std::string> password;
        const char* owner;
        const char* prefix;
        const char* scheme;
        const char* host;
        Port port;
        int32_t expected;
        const char* probePath;  // the path the access log must show, or nullptr
    };
    // Code 1 also covers a member whose Documents folder is missing. A redirect gives the same 101
    // as a wrong password, yet a redirect from https down to http gives 152. A closed port and an
    // unresolvable name both give 103, and their probePath is nullptr because no request reaches
    // Apache.
    const std::vector<Case> cases{
        {"own documents", "bob", "bobpass", "bob", "members", "http", "127.0.0.1", Port::Http, 1,
         "/members/bob/Documents/"},
        {"documents missing", "carol", "carolpass", "carol", "members", "http", "127.0.0.1", Port::Http, 1,
         "/members/carol/Documents/"},
        {"wrong password", "bob", kWrongPassword, "bob", "members", "http", "127.0.0.1", Port::Http, 101,
         "/members/bob/Documents/"},
        {"redirect", "bob", "bobpass", "bob", "members-302", "http", "127.0.0.1", Port::Http, 101,
         "/members-302/bob/Documents/"},
        {"service unavailable", "bob", "bobpass", "bob", "members-503", "http", "127.0.0.1", Port::Http, 108,
         "/members-503/bob/Documents/"},
        {"closed port", "bob", "bobpass", "bob", "members", "http", "127.0.0.1", Port::Closed, 103, nullptr},
        {"unresolvable name", "bob", "bobpass", "bob", "members", "http", "nonexistent.invalid", Port::Http, 103,
         nullptr},
        {"https to http", "bob", "bobpass", "bob", "members-downgrade", "https", "127.0.0.1", Port::Https, 152,
         "/members-downgrade/bob/Documents/"},
    };
    DebugLoggingScope debug;
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int port = c.port == Port::Http    ? apache_->port("HTTP_PORT")
                         : c.port == Port::Https ? apache_->port("HTTPS_PORT")
                                                 : closedLoopbackPort();
        // Each row gets a new session, since the checked flag and a switch to the public user
        // would otherwise carry over from the row before.
        auto session =
            ZV_ZVKovraSession::_initWithCredentials(member(c.name, c.password, c.prefix), c.owner, c.host, port, c.scheme);
        ASSERT_NE(session, nullptr);
        // A mark for this row alone. Several rows probe /members/bob/Documents/, so with the
        // test's own mark the line from "own documents" would also satisfy "wrong password".
        ApacheAccessLog sinceCase = log_;
        sinceCase.markStart();
        EXPECT_EQ(session->validateAccess(), c.expected);
        // Checked means that the check has run, not that it succeeded: the flag is set for the
        // failing codes too.
        EXPECT_TRUE(session->_isChecked());
        EXPECT_FALSE(session->_hasPublicUsername());
        if (c.probePath) {
            // At least one, not exactly one: with Digest, a request may first be answered with a
            // 401 challenge and then be repeated with credentials, which leaves two lines for one
            // probe.
            EXPECT_GE(sinceCase.awaitCount("\"HEAD " + std::string(c.probePath) + " ", 1, std::chrono::seconds(10)), 1);
        }
    }
    // Looked at once after the loop, so the captured lines of all rows are searched for all three
    // passwords.
    expectNoSecret(log.lines(), {"bobpass", "carolpass", kWrongPassword});
}

TEST_F(CredentialCheckApache, NoPasswordSendsNoProbe) {
    Watchdog watchdog(60, "no password");
    // A missing and an empty password have to behave alike: code 100, marked as checked, and no
    // request.
    for (const std::optional<std::string>& password : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(password ? "empty password" : "no password");
        auto session = storageSession(member("bob", password));
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->validateAccess(), 100);
        EXPECT_TRUE(session->_isChecked());
        // The check that precedes a transaction is called directly here; it must not send a probe
        // either once validateAccess has run.
        session->_checkPreAuth(nullptr);
    }
    fence();
    // The short path covers Documents and Public together, so an attempt at the public fallback
    // would be noticed as well.
    EXPECT_EQ(count("/members/bob/"), 0);
}

TEST_F(CredentialCheckApache, RefusedMemberFallsBackToTheOwnersPublicArea) {
    Watchdog watchdog(60, "public fallback");
    DebugLoggingScope debug;
    LogCapture log;
    // Carol's password is right, but bob's Documents folder refuses her with 401. The check then
    // tries bob's Public folder as user "public" with the same password, gets 200 and returns 1.
    auto session = storageSession(member("carol", "carolpass"), "bob");
    ASSERT_NE(session, nullptr);
    // Holding this reference keeps the old session alive, so the pointer comparison below cannot
    // be fooled by a new object at the same address.
    const auto memberSession = session->_sessionData();
    EXPECT_FALSE(session->_hasPublicUsername());

    EXPECT_EQ(session->validateAccess(), 1);
    EXPECT_GE(awaitCount(probeLine("/members/bob/Documents/", 401), 1), 1);
    EXPECT_EQ(awaitCount(probeLine("/members/bob/Public/", 200), 1), 1);
    EXPECT_TRUE(session->_hasPublicUsername());
    auto publicSession = session->_sessionData();
    // The fallback installs another session object instead of renaming the user in the old one.
    // Password, user agent, scheme, host and port must carry over, which the next lines check one
    // by one.
    ASSERT_NE(publicSession, memberSession);
    EXPECT_EQ(publicSession->username(), "public");
    EXPECT_EQ(publicSession->password(), "carolpass");
    EXPECT_EQ(publicSession->userAgent(), "QuindleKit-tests");
    EXPECT_EQ(publicSession->scheme(), "http");
    EXPECT_EQ(publicSession->host(), "127.0.0.1");
    EXPECT_EQ(publicSession->port(), apache_->port("HTTP_PORT"));

    // The next request goes out on the public session and is let in.
    session->setIsSynchronous(true);
    auto path = session->_kovraPathForURI("/Public/index.html");
    ASSERT_TRUE(path);
    // The session data is fetched again here because validateAccess has replaced it; the reference
    // taken at the start would still send the request as carol.
    auto request = ZV_DAVRequest::requestWithSession(session->_sessionData(), "HEAD", *path);
    auto transaction = session->_dispatchRequest(request, false);
    ASSERT_NE(transaction, nullptr);
    EXPECT_TRUE(transaction->isSuccessful()) << errorText(request->error());
    EXPECT_EQ(request->httpStatusCode(), 200u);
    EXPECT_EQ(awaitCount(probeLine("/members/bob/Public/index.html", 200), 1), 1);

    // Public now: a later check sends nothing.
    const int documentsProbes = count("/members/bob/Documents/");
    // The result is now 100, the code also given without a password, although the public session
    // remains in use.
    EXPECT_EQ(session->validateAccess(), 100);
    EXPECT_TRUE(session->_hasPublicUsername());
    fence();
    EXPECT_EQ(count("/members/bob/Documents/"), documentsProbes);
    EXPECT_EQ(count(probeLine("/members/bob/Public/", 200)), 1);
    expectNoSecret(log.lines(), {"carolpass"});
}

TEST_F(CredentialCheckApache, RefusedPublicAreaKeepsTheMembersSession) {
    Watchdog watchdog(60, "public refused");
    // The public user does not take this password either: the member's session stays.
    auto session = storageSession(member("bob", kWrongPassword));
    ASSERT_NE(session, nullptr);
    const auto memberSession = session->_sessionData();
    // Both probes are refused, and the code reported is the 101 of a refused member. The object
    // comparison below shows that the session was not swapped and swapped back under a new object.
    EXPECT_EQ(session->validateAccess(), 101);
    EXPECT_GE(awaitCount(probeLine("/members/bob/Public/", 401), 1), 1);
    EXPECT_EQ(session->_sessionData(), memberSession);
    EXPECT_FALSE(session->_hasPublicUsername());
    EXPECT_EQ(session->_sessionData()->username(), "bob");
}

TEST_F(CredentialCheckApache, ValidateAccessProbesEachTimeThePreHandlerOnce) {
    Watchdog watchdog(60, "validate again");
    auto session = storageSession(member("bob", "bobpass"));
    ASSERT_NE(session, nullptr);
    session->setIsSynchronous(true);
    // Only lines with status 200 are counted, so Digest challenges do not disturb the exact
    // numbers below.
    const std::string probe = probeLine("/members/bob/Documents/", 200);
    auto path = *session->_kovraPathForURI("/Documents/index.html");
    // The first round triggers the check and the second finds it done, so two requests cost one
    // probe. The two validateAccess calls further down each add one, which makes 1 + 2 = 3.
    for (int i = 0; i < 2; ++i) {
        auto t = session->_dispatchRequest(ZV_DAVRequest::requestWithSession(session->_sessionData(), "HEAD", path),
                                           false);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->isSuccessful());
    }
    EXPECT_EQ(awaitCount(probeLine(path, 200), 2), 2);
    // No waiting is needed: the probe went out before the two requests whose lines have just been
    // awaited.
    EXPECT_EQ(count(probe), 1);
    EXPECT_EQ(session->validateAccess(), 1);
    EXPECT_EQ(session->validateAccess(), 1);
    EXPECT_EQ(awaitCount(probe, 3), 3);
}

TEST_F(CredentialCheckApache, TenAsynchronousTransactionsSendOneProbe) {
    Watchdog watchdog(120, "ten transactions");
    auto session = storageSession(member("bob", "bobpass"));
    ASSERT_NE(session, nullptr);
    auto delegate = std::make_shared<RecordingDelegate>();
    session->setDelegate(delegate);
    const auto path = *session->_kovraPathForURI("/Documents/index.html");
    std::vector<ZV_ZVTransactionRef> transactions;
    // All ten are dispatched before the run loop is turned below, so they overlap instead of
    // finding the check already finished by an earlier one.
    for (int i = 0; i < 10; ++i) {
        auto t = session->_dispatchRequest(ZV_DAVRequest::requestWithSession(session->_sessionData(), "HEAD", path),
                                           false);
        ASSERT_NE(t, nullptr);
        transactions.push_back(t);
    }
    qk::test::runUntil([&] { return delegate->count() == 10; });
    for (const auto& call : delegate->calls()) EXPECT_EQ(call.name, "transactionSuccessful");
    EXPECT_TRUE(session->_isChecked());
    EXPECT_EQ(awaitCount(probeLine(path, 200), 10), 10);
    // The ten request lines alone would not rule out a second probe still on its way to the log.
    fence();
    EXPECT_EQ(count(probeLine("/members/bob/Documents/", 200)), 1);
}

TEST_F(CredentialCheckApache, AsynchronousSessionWithContentTypeSendsNoProbe) {
    Watchdog watchdog(60, "content type");
    auto session = storageSession(member("bob", "bobpass"));
    ASSERT_NE(session, nullptr);
    // With a content type set, an asynchronous session sends its request without the check
    // beforehand, and the session stays unchecked even though the request succeeds.
    session->_setContentType("text/plain");
    auto delegate = std::make_shared<RecordingDelegate>();
    session->setDelegate(delegate);
    const auto path = *session->_kovraPathForURI("/Documents/index.html");
    auto t = session->_dispatchRequest(ZV_DAVRequest::requestWithSession(session->_sessionData(), "HEAD", path), false);
    ASSERT_NE(t, nullptr);
    qk::test::runUntil([&] { return delegate->count() == 1; });
    EXPECT_EQ(delegate->calls()[0].name, "transactionSuccessful");
    EXPECT_FALSE(session->_isChecked());
    fence();
    // The blank at the end matters: without it the text would also match the request for
    // /members/bob/Documents/index.html, which is expected once.
    EXPECT_EQ(count("/members/bob/Documents/ "), 0);
    EXPECT_EQ(count(probeLine(path, 200)), 1);
}

TEST_F(CredentialCheckApache, IndexingCheckRunsOnceWithoutFallback) {
    Watchdog watchdog(60, "indexing check");
    auto session = storageSession(member("carol", "carolpass"), "bob");
    ASSERT_NE(session, nullptr);
    // The index session is separate from the main one and has its own credentials and its own
    // checked flag; the check of one leaves the flag of the other alone.
    auto index = ZV_DAVSession::initWithScheme("http", "127.0.0.1", apache_->port("HTTP_PORT"));
    index->setUsername("carol", "carolpass");
    session->_setIndexSession(index);
    // No status in this text, so challenges and refusals count too. That is why the number is kept
    // in "once" and compared, not expected to be 1.
    const std::string probe = "\"HEAD /members/bob/Documents/ ";
    session->_checkIndexingPreAuth(nullptr);
    EXPECT_TRUE(session->_isIndexingAuthChecked());
    fence();
    const int once = count(probe);
    EXPECT_GE(once, 1);
    session->_checkIndexingPreAuth(nullptr);
    fence();
    EXPECT_EQ(count(probe), once);
    EXPECT_FALSE(session->_isChecked());

    // Called directly, the check probes again although the flag is set. The same credentials and
    // owner give 1 through validateAccess, thanks to the public fallback; here they give 101 and
    // Public is not even tried.
    EXPECT_EQ(session->_validateIndexingCredentials(), 101);
    fence();
    EXPECT_GT(count(probe), once);
    EXPECT_EQ(count("/members/bob/Public/"), 0);
    EXPECT_FALSE(session->_hasPublicUsername());
    EXPECT_EQ(session->_sessionData()->username(), "carol");
}

// --- A redirect that leads nowhere: the transport failure --------------------------------------

TEST(CredentialCheckPeer, RedirectWithoutTargetIsATransportFailure) {
    Watchdog watchdog(60, "redirect without target");
    std::unique_ptr<PeerProcess> peer;
    QK_START_PEER(peer, ([](PeerProcess::Outcome* outcome, std::string* why) {
                      return qk::test::startPythonPeer("reply_peer.py", {}, outcome, why);
                  }));
    {
        // The inner block closes the stream, so the reply is completely on disk before the first
        // request can ask for it.
        std::ofstream reply(peer->folder() + "/nowhere.reply");
        // A redirect status with no Location header; the empty line ends the headers. The check
        // reports this as 110, unlike the 101 of a redirect that names a target.
        reply << "301 Moved Permanently\r\n\r\n";
    }
    auto credentials = StandInCredentials::member("bob", "bobpass");
    // The prefix has to match the stem of the reply file written above and of the ".seen" file
    // read below.
    credentials->prefix = "nowhere";
    auto session = ZV_ZVKovraSession::_initWithCredentials(credentials, std::nullopt, "127.0.0.1", peer->port(), "http");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->validateAccess(), 110);
    std::ifstream seen(peer->folder() + "/nowhere.seen");
    std::string requestLine;
    std::getline(seen, requestLine);
    // rfind with position 0 tests only the start of the line, so a carriage return left at the end
    // by getline does no harm.
    EXPECT_EQ(requestLine.rfind("HEAD /nowhere/bob/Documents/ HTTP/1.1", 0), 0u) << requestLine;
}

// --- A proxy refusing the proxy credentials ---------------------------------------------------

// Answers every proxy challenge with the same wrong password, or declines.
class ProxyCredentialsDelegate : public ZV_DAVProxiesDelegate {
public:
    explicit ProxyCredentialsDelegate(bool answer) : answer_(answer) {}
    bool session(const std::shared_ptr<ZV_DAVSession>&, const qk::HTTPMessage&, const std::optional<std::string>&,
                 int32_t, const qk::Dictionary&, std::optional<std::string>& username,
                 std::optional<std::string>& password) override {
        // Counted before the decision, so a declined challenge shows up in the number as well. The
        // two output strings are set only when the answer is true.
        ++asked;
        if (!answer_) return false;
        username = "proxyuser";
        password = "proxy-wrong-secret";
        return true;
    }
    std::atomic<int> asked{0};

private:
    bool answer_;
};

TEST_F(CredentialCheckApache, RefusedProxyCredentialsGive109) {
    Watchdog watchdog(180, "proxy refused");
    const std::string proxiedName = proxiedLoopbackName();
    struct Case {
        const char* what;
        bool tinyproxy;  // else the Digest proxy peer, which answers requests itself
        bool delegateAnswers;
    };
    const std::vector<Case> cases{
        {"digest proxy, wrong password", false, true},
        {"digest proxy, no password", false, false},
        {"tinyproxy, no password", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A failure and not a skip: the row is reported as failed, but the loop goes on.
        if (c.tinyproxy && proxiedName.empty()) {
            ADD_FAILURE() << "no host name of this machine resolves to 127.0.0.1";
            continue;
        }
        std::unique_ptr<PeerProcess> proxy;
        if (c.tinyproxy)
            QK_START_PEER(proxy, ([](PeerProcess::Outcome* o, std::string* w) {
                              return qk::test::startTinyproxy(
                                  std::make_pair(std::string("proxyuser"), std::string("proxypass")), o, w);
                          }));
        else
            QK_START_PEER(proxy, ([](PeerProcess::Outcome* o, std::string* w) {
                              return qk::test::startPythonPeer("digest_proxy_peer.py", {"proxyuser", "proxypass"}, o, w);
                          }));
        // Forgets proxy credentials from an earlier row, so that each proxy's challenge has to be
        // put to this row's delegate.
        ZV_DAVAuthentication::_resetProxyCredentialsForTesting();
        qk::CredentialStore::setShared(nullptr);
        auto delegate = std::make_shared<ProxyCredentialsDelegate>(c.delegateAnswers);
        ZV_DAVSession::setProxiesDelegate(delegate);
        ZV_DAVSession::_setProxiesConf(qk::proxySettingsFromValues("http://127.0.0.1:" + std::to_string(proxy->port()),
                                                                   std::nullopt, std::nullopt));
        DebugLoggingScope debug;
        LogCapture log;
        const std::string host = c.tinyproxy ? proxiedName : std::string("files.example.org");
        const int port = c.tinyproxy ? apache_->port("HTTP_PORT") : 80;
        auto session = ZV_ZVKovraSession::_initWithCredentials(member("bob", "bobpass"), std::nullopt, host, port, "http");
        ASSERT_NE(session, nullptr);
        // The code is kept in a variable so that the process-wide delegate and proxy settings can
        // be reset before anything is compared. The fence after the loop relies on this, since it
        // must reach Apache without a proxy.
        const int32_t code = session->validateAccess();

        ZV_DAVSession::setProxiesDelegate({});
        ZV_DAVSession::_setProxiesConf(qk::Dictionary());
        ZV_DAVAuthentication::_resetProxyCredentialsForTesting();
        EXPECT_EQ(code, 109);
        // Holds for the declining delegate too: 109 has to come from a challenge that was really
        // put to it. How often it is asked is left open.
        EXPECT_GE(delegate->asked.load(), 1);
        EXPECT_FALSE(session->_hasPublicUsername());
        expectNoSecret(log.lines(), {"bobpass", "proxy-wrong-secret"});
    }
    fence();
    EXPECT_EQ(count("/members/bob/"), 0);  // nothing got past a proxy
}

}  // namespace
