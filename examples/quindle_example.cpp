// A small host of the storage session: it signs in with an account, opens a session on the
// owner's disk and walks through what a host does there, printing each step and its outcome.
//
//   quindle-example URL USER PASSWORD [CA-FILE]
//
// URL names the owner's area on the server: "http://127.0.0.1:8080/members/bob/". Its last path
// segment is the owner, the segments before it the application prefix, so that the session's
// service paths ("/<prefix>/<owner>/<path>") land in that area. CA-FILE: the certificate
// authority an https server is checked against (the system's without it).
//
// The example works in the folder /quindle-example/ of the disk (removed first when a previous
// run left it, and at the end) and in a local temporary folder. Exit status 0 only when every
// step succeeded, 1 when one failed, 2 for a usage error. scripts/example starts the service
// emulator or a local Apache server and runs this against it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QuindleKit/Data.h"
#include "QuindleKit/Date.h"
#include "QuindleKit/RunLoop.h"
#include "QuindleKit/URL.h"
#include "QuindleKit/Value.h"
#include "QuindleKit/ZVAccount.h"
#include "QuindleKit/ZVKeys.h"
#include "QuindleKit/ZVKovraSession.h"
#include "QuindleKit/ZVResourceKeys.h"
#include "QuindleKit/ZVStorageKeys.h"
#include "QuindleKit/ZVTransaction.h"
// The one setting a host needs beyond the public headers: which certificate authority to trust.
#include "platform/http/HTTPStream.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kApplicationID = "com.example.quindle-example";
// Below the disk's root: the file-manager view takes a path as local when its parent exists on
// this machine, and "/quindle-example" is not expected to exist here.
const std::string kFolder = "/quindle-example";
const std::string kNote = kFolder + "/note.txt";
const std::string kTree = kFolder + "/tree";

// The outcome of every step, printed as it is known.
class Steps {
public:
    bool report(const std::string& step, bool succeeded, const std::string& detail) {
        std::printf("%-6s %s: %s\n", succeeded ? "ok" : "FAILED", step.c_str(), detail.c_str());
        std::fflush(stdout);
        if (!succeeded) ++failures_;
        return succeeded;
    }
    int failures() const { return failures_; }

private:
    int failures_ = 0;
};

// What the host learns of a transaction that did not succeed.
std::string outcomeOf(const ZV_ZVTransactionRef& transaction) {
    if (!transaction) return "no transaction (the request could not be made)";
    std::string text = "state " + std::to_string(transaction->transactionState()) + ", status " +
                       std::to_string(transaction->httpStatusCode()) + ", error type " +
                       std::to_string(transaction->errorType());
    if (auto error = transaction->_error()) text += " (" + error->localizedDescription() + ")";
    return text;
}

bool succeeded(const ZV_ZVTransactionRef& transaction) { return transaction && transaction->isSuccessful(); }

const char* signInMeaning(int32_t code) {
    switch (code) {
        case 1: return "accepted";
        case 101: return "not authorised";
        case 103: return "network unreachable";
        case 108: return "server fault";
        case 109: return "proxy authentication failed";
        case 110: return "transport failure";
        case 152: return "redirection refused";
        default: return "refused";
    }
}

std::string readLocalFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeLocalFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

// A local temporary folder, removed with everything in it when the object goes.
class LocalTempFolder {
public:
    LocalTempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/quindle-example.XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~LocalTempFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    LocalTempFolder(const LocalTempFolder&) = delete;
    LocalTempFolder& operator=(const LocalTempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A tree as (relative path -> contents, or nullopt for a folder), for comparing two of them.
std::map<std::string, std::optional<std::string>> treeContents(const fs::path& root) {
    std::map<std::string, std::optional<std::string>> contents;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string relative = fs::relative(it->path(), root).generic_string();
        if (it->is_directory()) contents[relative] = std::nullopt;
        else contents[relative] = readLocalFile(it->path());
    }
    return contents;
}

// The tree the example sends: text, bytes of every value, a nested folder and an empty one.
bool makeLocalTree(const fs::path& root) {
    std::error_code error;
    fs::create_directories(root / "docs" / "drafts", error);
    if (error) return false;
    fs::create_directories(root / "empty", error);
    if (error) return false;
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>(i % 256));
    return writeLocalFile(root / "readme.txt", "A small tree sent by the example host.\n") &&
           writeLocalFile(root / "bytes.bin", bytes) &&
           writeLocalFile(root / "docs" / "letter.txt", "Dear member,\nyour disk works.\n") &&
           writeLocalFile(root / "docs" / "drafts" / "draft.txt", "not finished\n");
}

// Where the owner's area is: host, port, scheme, the application prefix and the owner.
struct Area {
    std::string host;
    int32_t port = 0;
    std::string scheme;
    std::string prefix;
    std::string owner;
};

std::optional<Area> areaOfURL(const std::string& text) {
    auto url = qk::URL::URLWithString(text);
    if (!url || url->host().empty() || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
    Area area;
    area.host = url->host();
    area.port = url->port() ? static_cast<int32_t>(*url->port()) : 0;  // 0: the scheme's own
    area.scheme = url->scheme();
    std::vector<std::string> segments;
    std::stringstream path(url->path());
    for (std::string segment; std::getline(path, segment, '/');)
        if (!segment.empty()) segments.push_back(segment);
    if (segments.empty()) return std::nullopt;
    area.owner = segments.back();
    segments.pop_back();
    for (const auto& segment : segments) area.prefix += (area.prefix.empty() ? "" : "/") + segment;
    return area;
}

// The delegate of the asynchronous call: notes what arrived, on which thread, and stops the
// run loop the host waits in.
class FetchDelegate : public ZV_ZVTransactionDelegate {
public:
    explicit FetchDelegate(qk::RunLoopRef runLoop) : runLoop_(std::move(runLoop)) {}
    void transactionSuccessful(const ZV_ZVTransactionRef& transaction) override { finish(transaction, true); }
    void transactionHadError(const ZV_ZVTransactionRef& transaction) override { finish(transaction, false); }
    void transactionAborted(const ZV_ZVTransactionRef& transaction) override { finish(transaction, false); }

    bool called = false;
    bool successful = false;
    std::thread::id thread;
    qk::DataRef data;

private:
    void finish(const ZV_ZVTransactionRef& transaction, bool success) {
        called = true;
        successful = success;
        thread = std::this_thread::get_id();
        data = transaction ? transaction->resultData() : nullptr;
        runLoop_->stop();
    }
    qk::RunLoopRef runLoop_;
};

std::string memberLine(const qk::Dictionary& member) {
    const bool isCollection = member.get(ZV_kZVIsCollection) == qk::Value(true);
    std::string name;
    if (const std::string* displayName = member.stringFor(ZV_kZVDisplayName)) name = *displayName;
    else if (const std::string* uri = member.stringFor(ZV_kZVURI)) name = ZV__lastPathComponent(*uri).value_or(*uri);
    const qk::Value* modified = member.find(ZV_kZVLastModified);
    const qk::Date* date = modified ? modified->dateIf() : nullptr;
    char line[512];
    std::snprintf(line, sizeof line, "    %-10s %10lld  %-29s  %s", isCollection ? "collection" : "file",
                  static_cast<long long>(member.get(ZV_kZVContentLength).integerIf().value_or(0)),
                  date ? date->rfc1123().c_str() : "(no date)", name.c_str());
    return line;
}

std::optional<int64_t> integerFor(const qk::Dictionary& dictionary, const char* key) {
    const qk::Value* value = dictionary.find(key);
    return value ? value->integerIf() : std::nullopt;
}

int run(const std::string& urlText, const std::string& user, const std::string& password) {
    Steps steps;
    const auto area = areaOfURL(urlText);
    if (!area) {
        std::fprintf(stderr, "not an http or https URL of an owner's area: %s\n", urlText.c_str());
        return 2;
    }
    std::printf("server %s://%s:%d, prefix \"%s\", owner \"%s\", member \"%s\"\n", area->scheme.c_str(),
                area->host.c_str(), area->port, area->prefix.c_str(), area->owner.c_str(), user.c_str());

    // --- The account and the session -----------------------------------------------------
    auto account = ZV_ZVAccount::initWithName(user, password, std::string(kApplicationID));
    if (!steps.report("account", account != nullptr, account ? "made for " + user : "could not be made")) return 1;
    // The service path of every call begins with the application prefix.
    account->_setApplicationPrefix(area->prefix);
    // A member's own disk, or another owner's that the member may use (a secondary user).
    auto session = area->owner == user
                       ? ZV_ZVKovraSession::_initWithAccount(account, area->host, area->port, area->scheme)
                       : ZV_ZVKovraSession::_initWithCredentials(account, area->owner, area->host, area->port,
                                                                 area->scheme);
    if (!steps.report("open the session", session != nullptr,
                      session ? "service paths like " + session->_kovraPathForURI(kNote).value_or("?")
                              : "no session for this server"))
        return 1;
    session->setIsSynchronous(true);

    const int32_t access = session->validateAccess();
    if (!steps.report("sign in", access == 1, std::to_string(access) + " (" + signInMeaning(access) + ")")) return 1;

    // --- A clean working folder ----------------------------------------------------------
    if (session->resourceExistsAtPath(kFolder + "/")) {
        auto removed = session->deleteResourceAtPath(kFolder + "/");
        steps.report("remove what a previous run left", succeeded(removed),
                     succeeded(removed) ? kFolder + "/ removed" : outcomeOf(removed));
    }
    auto made = session->makeCollectionAtPath(kFolder + "/");
    steps.report("make the working folder", succeeded(made),
                 succeeded(made) ? kFolder + "/, status " + std::to_string(made->httpStatusCode()) : outcomeOf(made));

    // --- Store a file and a local tree --------------------------------------------------
    const std::string text = "Stored by the QuindleKit example at " + qk::Date::now().rfc1123() + ".\n";
    auto stored = session->putData(std::make_shared<const qk::Data>(qk::Data::fromString(text)), kNote);
    steps.report("store a file", succeeded(stored),
                 succeeded(stored) ? kNote + ", " + std::to_string(text.size()) + " bytes, status " +
                                         std::to_string(stored->httpStatusCode())
                                   : outcomeOf(stored));

    LocalTempFolder local;
    const fs::path sent = local.path() / "sent";
    const fs::path back = local.path() / "back";
    const bool treeMade = !local.path().empty() && makeLocalTree(sent);
    steps.report("make a local tree", treeMade, treeMade ? sent.string() : "could not write a temporary folder");
    const bool uploaded = treeMade && session->copyPath(sent.string(), kTree, nullptr);
    steps.report("copy the local tree to the disk", uploaded,
                 uploaded ? sent.string() + " -> " + kTree : "copyPath answered false");

    // --- List with sizes and dates ------------------------------------------------------
    auto listed = session->listCollectionAtPath(kFolder + "/");
    const qk::Value listing = listed ? listed->result() : qk::Value();
    const qk::Array* members = listing.arrayIf();
    std::vector<std::string> lines;
    bool noteListed = false, treeListed = false;
    if (members) {
        for (const qk::Value& value : *members) {
            const qk::Dictionary* member = value.dictionaryIf();
            if (!member) continue;
            lines.push_back(memberLine(*member));
            const std::string* uri = member->stringFor(ZV_kZVURI);
            const auto name = uri ? ZV__lastPathComponent(_removeTrailingSlash(*uri)) : std::nullopt;
            if (name == "note.txt")
                noteListed = integerFor(*member, ZV_kZVContentLength) == static_cast<int64_t>(text.size()) &&
                             member->find(ZV_kZVLastModified);
            if (name == "tree") treeListed = member->get(ZV_kZVIsCollection) == qk::Value(true);
        }
    }
    const bool listingOK = succeeded(listed) && members && noteListed && treeListed;
    steps.report("list the folder", listingOK,
                 !succeeded(listed) ? outcomeOf(listed)
                 : !members         ? "no members in the result"
                 : listingOK        ? std::to_string(members->size()) + " members"
                                    : "note.txt (with its size and date) or tree/ missing");
    for (const auto& line : lines) std::printf("%s\n", line.c_str());

    // --- Fetch by range -----------------------------------------------------------------
    const ZV_ByteRange range{8, 12};
    auto ranged = session->getDataAtPath(kNote, std::nullopt, range);
    const qk::DataRef part = succeeded(ranged) ? ranged->resultData() : nullptr;
    const std::string wanted = text.substr(range.location, range.length);
    const bool rangeOK = part && part->toString() == wanted;
    steps.report("fetch bytes 8-19", rangeOK,
                 rangeOK ? "\"" + wanted + "\", status " + std::to_string(ranged->httpStatusCode())
                 : part  ? "got \"" + part->toString() + "\", wanted \"" + wanted + "\""
                         : outcomeOf(ranged));

    // --- Lock and unlock ------------------------------------------------------------------
    auto locked = session->lockResourceAtPath(kNote, 120.0);
    const qk::Value lockResult = locked ? locked->result() : qk::Value();
    const qk::Dictionary* lockInfo = lockResult.dictionaryIf();
    const std::string* token = lockInfo ? lockInfo->stringFor(ZV_kZVLockToken) : nullptr;
    const bool lockOK = succeeded(locked) && token;
    std::string lockDetail = outcomeOf(locked);
    if (lockOK) {
        const qk::Value* timeout = lockInfo->find(ZV_kZVLockTimeout);
        const double seconds = timeout ? timeout->doubleIf().value_or(0) : 0;
        lockDetail = "token " + *token + ", " + std::to_string(static_cast<long long>(seconds)) + " s left";
    }
    steps.report("lock the file", lockOK, lockDetail);
    auto unlocked = session->unlockResourceAtPath(kNote);
    steps.report("unlock the file", succeeded(unlocked),
                 succeeded(unlocked) ? "status " + std::to_string(unlocked->httpStatusCode()) : outcomeOf(unlocked));

    // --- Quota ---------------------------------------------------------------------------
    auto quota = session->quotaAttributes();
    const qk::Value quotaResult = quota ? quota->result() : qk::Value();
    const qk::Dictionary* quotaInfo = quotaResult.dictionaryIf();
    const int64_t quotaBytes = quotaInfo ? integerFor(*quotaInfo, ZV_kZVKovraQuotaInBytes).value_or(-1) : -1;
    const int64_t usedBytes = quotaInfo ? integerFor(*quotaInfo, ZV_kZVKovraSpaceUsedInBytes).value_or(-1) : -1;
    if (succeeded(quota) && (quotaBytes >= 0 || usedBytes >= 0))
        steps.report("read the quota", true,
                     std::to_string(quotaBytes) + " bytes, " + std::to_string(usedBytes) + " used");
    else if (quota && quota->isFinished() && quota->_receivedSuccessResponse())
        // A server without quota answers the question, but without the two values (which the
        // session, requiring a result, reports as a failure).
        steps.report("read the quota", true, "not offered");
    else
        steps.report("read the quota", false, outcomeOf(quota));

    // --- Copy the tree back and compare -----------------------------------------------------
    const bool downloaded = uploaded && session->copyPath(kTree, back.string(), nullptr);
    steps.report("copy the tree back from the disk", downloaded,
                 downloaded ? kTree + " -> " + back.string() : "copyPath answered false");
    if (downloaded) {
        const auto original = treeContents(sent);
        const auto copy = treeContents(back);
        steps.report("compare the trees", original == copy,
                     original == copy ? std::to_string(original.size()) + " entries alike"
                                      : "the tree that came back differs from the one sent");
    }

    // --- One asynchronous call, its callback on this thread's run loop ------------------------
    auto runLoop = qk::RunLoop::current();
    auto delegate = std::make_shared<FetchDelegate>(runLoop);
    session->setIsSynchronous(false);
    session->setDelegate(delegate);
    auto fetch = session->getDataAtPath(kNote);
    // Bounded, so that a callback that never comes ends the example instead of hanging it.
    for (int waited = 0; fetch && !delegate->called && waited < 60; ++waited)
        runLoop->runMode(qk::RunLoop::kDefaultMode, 1.0, false);
    const bool onThisThread = delegate->thread == std::this_thread::get_id();
    const bool asyncOK = delegate->called && delegate->successful && onThisThread && delegate->data &&
                         delegate->data->toString() == text;
    steps.report("fetch asynchronously", asyncOK,
                 !fetch                     ? outcomeOf(fetch)
                 : !delegate->called        ? "no callback within 60 s"
                 : !delegate->successful    ? "transactionHadError: " + outcomeOf(fetch)
                 : !onThisThread            ? "the callback came on another thread"
                 : asyncOK                  ? "transactionSuccessful on the host's run loop, " +
                                                 std::to_string(text.size()) + " bytes as stored"
                                            : "the body differs from what was stored");
    session->setDelegate({});
    session->setIsSynchronous(true);

    // --- Leave the disk as it was ------------------------------------------------------------
    auto removed = session->deleteResourceAtPath(kFolder + "/");
    steps.report("remove the working folder", succeeded(removed),
                 succeeded(removed) ? "status " + std::to_string(removed->httpStatusCode()) : outcomeOf(removed));

    std::printf("%s\n", steps.failures() == 0 ? "every step succeeded"
                                              : (std::to_string(steps.failures()) + " step(s) failed").c_str());
    return steps.failures() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s URL USER PASSWORD [CA-FILE]\n", argv[0]);
        return 2;
    }
    if (argc > 4) qk::HTTPStream::setTrustedCAFile(std::string(argv[4]));
    return run(argv[1], argv[2], argv[3]);
}
