// What the storage-session tests share: bob's session on the member areas of Apache, the
// service emulator or the reply peer; the peer a suite starts once; the two ways a test drives
// the session (synchronous transactions, or asynchronous ones reported to a delegate on this
// thread's run loop); per-test folder names and small readers of a transaction.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "QuindleKit/ZVKovraSession.h"
#include "QuindleKit/ZVTransaction.h"
#include "support/CredentialsStandIn.h"
#include "support/Peers.h"
#include "support/ServiceEmulator.h"
#include "tests/requests/TransactionTestSupport.h"

namespace qk::test {

// --- Sessions --------------------------------------------------------------------------------

// bob's credentials ("bobpass" unless told) with an application prefix ("" for none).
std::shared_ptr<StandInCredentials> bobCredentials(const std::string& prefix = "members",
                                                   const std::optional<std::string>& password = "bobpass");

// A storage session for bob over http on host:port; nullptr when the session refuses it.
ZV_ZVKovraSessionRef bobSession(const std::string& host, int port, const std::string& prefix = "members",
                                const std::optional<std::string>& owner = std::nullopt,
                                const std::optional<std::string>& password = "bobpass");

// The same on Apache's member areas (bob's disk under ROOT/members/bob/).
ZV_ZVKovraSessionRef bobSessionOnApache(const PeerProcess& apache, const std::string& prefix = "members",
                                        const std::optional<std::string>& owner = std::nullopt,
                                        const std::optional<std::string>& password = "bobpass");

// bob's member area on Apache's disk: ROOT/members/bob (no trailing "/").
std::string bobDiskOnApache(const PeerProcess& apache);

// MKCOL and PUT sent straight through the session's WebDAV session, below the storage
// session's own calls, so that what they make is the server's own to change; the outcome as
// codeOf (0 for success).
int32_t mkcolThroughServer(ZV_ZVKovraSession& session, const std::string& path);
int32_t putThroughServer(ZV_ZVKovraSession& session, const std::string& path, const std::string& body);

// The emulator's options with bob ("bobpass") its one member, below the prefix "members".
ServiceEmulatorOptions bobEmulatorOptions();

// The reply peer (tests/peers/reply_peer.py): a request below /NAME/ gets NAME.reply.
std::unique_ptr<PeerProcess> startReplyPeer(PeerProcess::Outcome* outcome, std::string* why);
// Writes the answer the reply peer gives to every request below /name/.
void setReply(const PeerProcess& peer, const std::string& name, const std::string& answer);
// The last request below /name/ as the reply peer received it (head, empty line, body).
std::string seenBy(const PeerProcess& peer, const std::string& name);

// --- A peer a suite shares ---------------------------------------------------------------------

// The first test that finds the peer missing starts it (QK_START_PEER into apache(),
// emulator() or peer()); the suite stops it after its last test. Base is the fixture's base.
template <class Base>
class OnSharedApache : public Base {
public:
    static void TearDownTestSuite() { apache().reset(); }

protected:
    static std::unique_ptr<PeerProcess>& apache() {
        static std::unique_ptr<PeerProcess> held;
        return held;
    }
};

template <class Base>
class OnSharedEmulator : public Base {
public:
    static void TearDownTestSuite() { emulator().reset(); }

protected:
    static std::unique_ptr<ServiceEmulator>& emulator() {
        static std::unique_ptr<ServiceEmulator> held;
        return held;
    }
};

template <class Base>
class OnSharedReplyPeer : public Base {
public:
    static void TearDownTestSuite() { peer().reset(); }

protected:
    static std::unique_ptr<PeerProcess>& peer() {
        static std::unique_ptr<PeerProcess> held;
        return held;
    }
};

// --- Sync and async ----------------------------------------------------------------------------

enum class Mode { Sync, Async };

// "Sync" or "Async": the tests' names end in it.
std::string modeName(const ::testing::TestParamInfo<Mode>& info);
// The same for suites whose parameter says whether the session is asynchronous.
std::string asyncName(const ::testing::TestParamInfo<bool>& info);

// Drives a session in one mode: synchronous transactions, or asynchronous ones reporting to
// `delegate` on this thread's run loop.
class SessionMode {
public:
    explicit SessionMode(Mode mode = Mode::Sync) : mode_(mode) {}
    explicit SessionMode(bool async) : mode_(async ? Mode::Async : Mode::Sync) {}

    bool async() const { return mode_ == Mode::Async; }
    // Synchronous, or reporting to the delegate.
    void apply(ZV_ZVKovraSession& session) const;

    // The transaction of the call, ended: at once when synchronous, else once the delegate
    // was told one thing more than before the call.
    ZV_ZVTransactionRef finish(const std::function<ZV_ZVTransactionRef()>& call) const;
    // A transaction already issued, ended: asynchronously once the delegate was told one thing
    // more than it had been when the last wait of this kind ended, and told what the
    // transaction says (expectReported).
    ZV_ZVTransactionRef finished(const ZV_ZVTransactionRef& t);
    // Asynchronously: the delegate's last call is the one the transaction's outcome asks for.
    void expectReported(const ZV_ZVTransaction& t) const;

    const std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

private:
    Mode mode_;
    size_t seen_ = 0;
};

// --- Readers -----------------------------------------------------------------------------------

// The running test's name as a folder name ("Case/Async" -> "Case-Async").
std::string testFolderName();

// The transaction's result as text: its bytes, "(none)", or "(no transaction)".
std::string resultText(const ZV_ZVTransactionRef& t);
// A header the transaction sent, by name in any letter case.
std::optional<std::string> sentHeader(const ZV_ZVTransactionRef& t, const std::string& name);
// The localized description of the transaction's error ("" without one).
std::string descriptionOf(const ZV_ZVTransactionRef& t);
// The lock token a lock transaction's result holds.
std::optional<std::string> resultToken(const ZV_ZVTransactionRef& t);

// --- Local trees -------------------------------------------------------------------------------

// A tree as path relative to its root -> contents ("/" for a folder); links are left out.
using FileTree = std::map<std::string, std::string>;
FileTree treeOf(const std::string& root);
// Makes the tree below root, root and the parents of every entry too.
void makeTree(const std::string& root, const FileTree& tree);

}  // namespace qk::test
