// A small host built against the installed package: it sees nothing but <QuindleKit/...>
// headers and the exported symbols of the shared library. It prints a few facts and exits 0,
// or names what was wrong and exits 1.
#include <QuindleKit/QuindleKit.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

int failures = 0;

void expect(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "host: not as expected: %s\n", what);
        ++failures;
    }
}

// A host's own object, carried through a library value and found again by its type.
class HostObject : public qk::Object {
public:
    std::string className() const override { return "HostObject"; }
    int marker = 42;
};

class HostDelegate : public ZV_ZVTransactionDelegate {
public:
    void transactionSuccessful(const std::shared_ptr<ZV_ZVTransaction>& transaction) override {
        (void)transaction;
        ++successes;
    }
    void transactionHadError(const std::shared_ptr<ZV_ZVTransaction>& transaction) override {
        if (transaction) errorTypes.push_back(transaction->errorType());
    }
    int successes = 0;
    std::vector<int32_t> errorTypes;
};

}  // namespace

int main() {
    std::printf("QuindleKit %s\n", QUINDLEKIT_VERSION);

    qk::Dictionary info{{"name", "host"}, {"count", 3}};
    info.set("object", std::make_shared<HostObject>());
    qk::Value value(info);
    expect(value.isDictionary() && value.asDictionary().size() == 3, "a dictionary of three entries");
    const qk::Value* count = value.asDictionary().find("count");
    expect(count && count->kind() == qk::Value::Kind::Int32 && count->asInt32() == 3, "count is the int32 3");
    auto object = value.asDictionary().get("object").objectAs<HostObject>();
    expect(object && object->marker == 42, "the host's object comes back as itself");
    std::printf("value: %s\n", qk::Value(qk::Dictionary{{"name", "host"}, {"count", 3}}).description().c_str());

    auto url = qk::URL::URLWithString("https://example.org:8443/a%20b/c?x=1");
    expect(url && url->host() == "example.org" && url->port() == 8443 && url->path() == "/a b/c" &&
               url->query() == "x=1",
           "the URL's components");
    if (url) std::printf("url: %s\n", url->absoluteString().c_str());

    auto date = qk::Date::parseRFC1123("Sun, 06 Nov 1994 08:49:37 GMT");
    expect(date && date->iso8601() == "1994-11-06T08:49:37Z", "the RFC 1123 date in ISO 8601");
    if (date) std::printf("date: %s\n", date->description().c_str());

    auto error = ZV_AYError::errorWithDomain(ZV_DAVErrorDomain, ZV_kDAVErrorNotFound);
    expect(error && error->domain() == std::string("DAVErrorDomain") && error->code() == 10,
           "a DAVErrorDomain error 10");
    expect(std::string(ZV_AYErrorDomain) == "AYErrorDomain" &&
               std::string(ZV_kZVGeneralErrorDomain) == "QDGeneralErrorDomain",
           "the error domain names");
    if (error) std::printf("error: %s\n", error->description().c_str());
    std::printf("keys: %s %s %s\n", ZV_kZVDisplayName, ZV_kZVIsCollection, ZV_kZVRead);

    auto delegate = std::make_shared<HostDelegate>();
    std::shared_ptr<ZV_ZVTransactionDelegate> asDelegate = delegate;
    asDelegate->transactionSuccessful(nullptr);
    asDelegate->transactionHadError(nullptr);  // the default body: nothing
    expect(delegate->successes == 1, "the delegate subclass is called through its base");

    // The run loop of this thread: a signalled source runs during a run of 0 s.
    auto runLoop = qk::RunLoop::current();
    bool performed = false;
    auto source = qk::RunLoopSource::create([&performed] { performed = true; });
    runLoop->addSource(source, qk::RunLoop::kDefaultMode);
    source->signal();
    runLoop->runMode(qk::RunLoop::kDefaultMode, 0, false);
    source->invalidate();
    expect(performed, "the source ran on this thread's run loop");
    std::printf("run loop: source %s\n", performed ? "performed" : "not performed");

    // An account and a storage session on a loopback port where nothing listens: the credential
    // check says the network is unreachable, and an asynchronous lock reports its failure to the
    // delegate on this thread's run loop.
    auto account = ZV_ZVAccount::initWithName("bob", "bobpass", "org.example.host");
    expect(account && account->principalID() == "/_principals/bob", "the account's principal identifier");
    auto session = ZV_ZVKovraSession::_initWithCredentials(account, std::nullopt, "127.0.0.1", 9, "http");
    expect(session && session->owner() == "bob", "a storage session on bob's area");
    if (session) {
        expect(session->validateAccess() == 103, "nothing listens: the network is unreachable");
        auto lockDelegate = std::make_shared<HostDelegate>();
        session->setTransactionDelegate(lockDelegate);
        auto lock = session->lockResourceAtPath("Documents/report.txt");
        expect(lock != nullptr, "a lock transaction");
        for (int round = 0; round < 200 && lockDelegate->errorTypes.empty(); ++round)
            runLoop->runMode(qk::RunLoop::kDefaultMode, 0.1, true);
        expect(lockDelegate->errorTypes.size() == 1 && lockDelegate->errorTypes[0] == 103,
               "the lock's failure reached the delegate, as network unreachable");
        std::printf("storage session: %s\n", session->description().c_str());
    }
    auto ann = ZV_ZVSecondaryUser::secondaryUserWithName("ann", "annpass", "bob", "org.example.host");
    expect(ann && ann->principalID() == "/_principals/ann@bob", "the secondary user's principal identifier");

    return failures == 0 ? 0 : 1;
}
