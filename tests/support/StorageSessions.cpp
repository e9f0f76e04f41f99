/*
 * Sets up storage sessions for the member bob against the test servers, and reads back what a
 * session's transactions did. Sessions run either synchronously or with a delegate; SessionMode
 * hides the difference by waiting for the delegate's report in the asynchronous case. Other
 * helpers send requests around the transactions, script a peer's answers through files in its
 * folder, or compare folders on disk as a FileTree.
 */
#include "support/StorageSessions.h"

#include <strings.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "QuindleKit/AYError.h"
#include "QuindleKit/ZVResourceKeys.h"
#include "requests/QDDAVRequests.h"
#include "support/RequestOutcome.h"
#include "support/TempFiles.h"

namespace qk::test {

// An empty prefix keeps the one the credentials come with.
std::shared_ptr<StandInCredentials> bobCredentials(const std::string& prefix,
                                                   const std::optional<std::string>& password) {
    auto credentials = StandInCredentials::member("bob", password);
    if (!prefix.empty()) credentials->prefix = prefix;
    return credentials;
}

ZV_ZVKovraSessionRef bobSession(const std::string& host, int port, const std::string& prefix,
                                const std::optional<std::string>& owner, const std::optional<std::string>& password) {
    return ZV_ZVKovraSession::_initWithCredentials(bobCredentials(prefix, password), owner, host, port, "http");
}

ZV_ZVKovraSessionRef bobSessionOnApache(const PeerProcess& apache, const std::string& prefix,
                                        const std::optional<std::string>& owner,
                                        const std::optional<std::string>& password) {
    return bobSession("127.0.0.1", apache.port("HTTP_PORT"), prefix, owner, password);
}

// The "members" folder here matches the app prefix in bobEmulatorOptions().
std::string bobDiskOnApache(const PeerProcess& apache) { return apache.value("ROOT") + "/members/bob"; }

// Sends the request directly on the session's WebDAV session and waits for it, without a
// transaction. The path must be one the session accepts, because the optional service path is
// dereferenced unchecked; the same holds for putThroughServer(). The result is a codeOf() value, 0
// for success.
int32_t mkcolThroughServer(ZV_ZVKovraSession& session, const std::string& path) {
    return codeOf(run(ZV_QDDAVMkcol::mkcolRequestWithSession(session._sessionData(), *session._kovraPathForURI(path),
                                                             std::nullopt)));
}

int32_t putThroughServer(ZV_ZVKovraSession& session, const std::string& path, const std::string& body) {
    return codeOf(run(ZV_QDDAVPut::putRequestWithSession(session._sessionData(), dataOf(body),
                                                         *session._kovraPathForURI(path), false, 0, 0, std::nullopt)));
}

ServiceEmulatorOptions bobEmulatorOptions() {
    ServiceEmulatorOptions options;
    options.users = {{"bob", "bobpass"}};
    options.appPrefix = "members";
    return options;
}

std::unique_ptr<PeerProcess> startReplyPeer(PeerProcess::Outcome* outcome, std::string* why) {
    return startPythonPeer("reply_peer.py", {}, outcome, why);
}

// The temporary stream is closed at the end of the statement, so the whole answer is in the file
// on return. A second call with the same name replaces the first answer.
void setReply(const PeerProcess& peer, const std::string& name, const std::string& answer) {
    std::ofstream(peer.folder() + "/" + name + ".reply", std::ios::binary | std::ios::trunc) << answer;
}

// A file that does not exist gives "", the same as an empty one.
std::string seenBy(const PeerProcess& peer, const std::string& name) {
    std::ifstream in(peer.folder() + "/" + name + ".seen", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string modeName(const ::testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::Sync ? "Sync" : "Async";
}

std::string asyncName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Async" : "Sync"; }

void SessionMode::apply(ZV_ZVKovraSession& session) const {
    if (async())
        session.setDelegate(delegate);
    else
        session.setIsSynchronous(true);
}

// The count is taken before the call, so a report that arrives while call() is still running is
// not missed. Without a transaction there is nothing to wait for.
ZV_ZVTransactionRef SessionMode::finish(const std::function<ZV_ZVTransactionRef()>& call) const {
    const size_t before = delegate->count();
    auto t = call();
    if (t && async()) runUntil([&] { return delegate->count() > before; });
    return t;
}

// For a transaction that was started earlier, whose report may already be in. Counting from now
// could then wait for a report that never comes, so the count of the last finished() is used: with
// seen_ at 2 and 3 reports in, it returns at once.
ZV_ZVTransactionRef SessionMode::finished(const ZV_ZVTransactionRef& t) {
    if (t && async()) {
        const size_t before = seen_;
        runUntil([&] { return delegate->count() > before; });
        seen_ = delegate->count();
        expectReported(*t);
    }
    return t;
}

void SessionMode::expectReported(const ZV_ZVTransaction& t) const {
    if (!async()) return;
    const auto calls = delegate->calls();
    // ASSERT leaves the function here, so back() is not called on an empty list.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().name, t.isSuccessful() ? "transactionSuccessful" : "transactionHadError");
}

// Works only inside a running test, as current_test_info() is null elsewhere. Parameterized names
// contain a slash: "Upload/Sync" becomes "Upload-Sync", one folder instead of two nested ones.
std::string testFolderName() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
        if (c == '/') c = '-';
    return name;
}

std::string resultText(const ZV_ZVTransactionRef& t) {
    if (!t) return "(no transaction)";
    // Held in a local because dataIf() points into it.
    const qk::Value result = t->result();
    if (const qk::Data* data = result.dataIf())
        return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
    return result.isNull() ? "(none)" : result.description();
}

// Names match in any letter case, and a value that is not a string is passed over. No transaction,
// no headers and no match all give nullopt.
std::optional<std::string> sentHeader(const ZV_ZVTransactionRef& t, const std::string& name) {
    const auto headers = t ? t->_requestHeaders() : std::nullopt;
    if (!headers) return std::nullopt;
    for (const auto& [key, value] : *headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0 && value.stringIf()) return *value.stringIf();
    return std::nullopt;
}

// Each step passes a missing value on, so a transaction without an error or a description gives
// "".
std::string descriptionOf(const ZV_ZVTransactionRef& t) {
    const auto error = t ? t->_error() : nullptr;
    const auto info = error ? error->userInfo() : std::nullopt;
    const auto* text = info ? info->stringFor(ZV_AYLocalizedDescriptionKey) : nullptr;
    return text ? *text : std::string();
}

// Gives nullopt unless the result is a dictionary with a string under the lock token key.
std::optional<std::string> resultToken(const ZV_ZVTransactionRef& t) {
    const qk::Value result = t ? t->result() : qk::Value();
    const qk::Dictionary* d = result.dictionaryIf();
    const std::string* token = d ? d->stringFor(ZV_kZVLockToken) : nullptr;
    return token ? std::optional<std::string>(*token) : std::nullopt;
}

FileTree treeOf(const std::string& root) {
    FileTree tree;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::end(it); ++it) {
        const std::string relative = std::filesystem::relative(it->path(), root).string();
        // Must come before is_directory(), which follows links: a link would otherwise be recorded
        // as its target.
        if (it->is_symlink()) continue;
        // A folder is stored as "/" and a file as its contents, so folder a holding b.txt with
        // "hi" gives a: "/" and a/b.txt: "hi".
        tree[relative] = it->is_directory() ? "/" : readFile(it->path().string());
    }
    return tree;
}

// The reverse of treeOf(). Files already under root but not in the tree stay.
void makeTree(const std::string& root, const FileTree& tree) {
    std::filesystem::create_directories(root);
    for (const auto& [path, contents] : tree) {
        const std::string full = root + "/" + path;
        if (contents == "/") {
            std::filesystem::create_directories(full);
        } else {
            // Lets a tree name a file without listing its folders: a/b.txt alone also creates a.
            std::filesystem::create_directories(std::filesystem::path(full).parent_path());
            writeFile(full, contents);
        }
    }
}

}  // namespace qk::test
