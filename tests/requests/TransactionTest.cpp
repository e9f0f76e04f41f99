// The transaction with fake operations: its state, success, description and error-type
// tables, the factory and error derivation, and the asynchronous paths (callbacks, abort,
// retry, the watch list) without a server.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/Exception.h"
#include "platform/UserDefaults.h"
#include "requests/QDDataFromFile.h"
#include "tests/requests/TransactionTestSupport.h"
#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"
#include "runtime/ZVUtilities.h"
#include "support/Watchdog.h"
#include "tests/async/AsyncTestSupport.h"

using namespace qk;
using namespace qk::test;

namespace {

using Outcome = FakeOperation::Outcome;

// Runs a fake operation as a synchronous transaction without a delegate and returns it finished,
// so callers can read state and error type at once. For example {200} gives state 3 and {500,
// ZV_DAVError(30)} gives state 5. The result requirement is set before the dispatch because it
// takes part in judging success: {200} with a result required and none delivered ends as a
// failure.
ZV_ZVTransactionRef runSync(Outcome outcome, bool resultRequired = false) {
    auto t = ZV_ZVTransaction::_transactionWithRequest(FakeOperation::make(std::move(outcome)), true, {});
    if (resultRequired) t->_setResultRequired(true);
    t->_dispatch();
    return t;
}

// An operation whose work is the given body, run as the parent of a child transaction.
class BodyOperation : public ZV_AYOperation {
public:
    explicit BodyOperation(std::function<void(BodyOperation&)> body) : body_(std::move(body)) {}
    // Copies the body as well, so a retry, which runs a clone, does the same work. Whatever the
    // body captured by reference is shared between the original and the clone.
    BodyOperation(const BodyOperation& s) : ZV_AYOperation(s), body_(s.body_) {}
    // The operation ends without an error once the body returns, so a body that wants a particular
    // status must set it before returning.
    void dispatch() override {
        body_(*this);
        endOperationWithError(nullptr);
    }
    Ref clone() const override { return std::make_shared<BodyOperation>(*this); }
    // Gives the body a reference to its own operation, needed to name it as the parent of a child
    // transaction.
    Ref me() { return self(); }

private:
    std::function<void(BodyOperation&)> body_;
};

class Transaction : public TransactionFixture {};

}  // namespace

// --- Tables -------------------------------------------------------------------------------

TEST_F(Transaction, StateTable) {
    struct Case {
        const char* name;
        std::function<ZV_ZVTransactionRef()> make;
        int32_t state;
    };
    // Builds a new transaction on every call, so flags set for one case cannot leak into the next.
    auto fresh = [] { return ZV_ZVTransaction::_transactionWithRequest(FakeOperation::make({200}), true, {}); };
    // The flags are set by hand where a real run would not stop at that point. Started and aborted
    // but not finished reads as 4, while a synchronous transaction that finishes after an abort
    // reads as 5, as a later test shows. The last case has no request at all and still counts as
    // succeeded, through the force flag alone.
    const std::vector<Case> cases = {
        {"pending", fresh, 1},
        {"started", [&] { auto t = fresh(); t->_setTransactionStarted(true); return t; }, 2},
        {"aborted before finishing", [&] { auto t = fresh(); t->_setTransactionStarted(true); t->_setTransactionAborted(true); return t; }, 4},
        {"succeeded", [] { return runSync({200}); }, 3},
        {"failed", [] { return runSync({500, ZV_DAVError(30)}); }, 5},
        {"forced without request", [] { auto t = ZV_ZVTransaction::_transactionWithRequest(nullptr, true, {}); t->_setForceSuccess(true); return t; }, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(c.make()->transactionState(), c.state) << c.name;
}

TEST_F(Transaction, SuccessTable) {
    struct Case {
        const char* name;
        Outcome outcome;
        bool resultRequired;
        bool successful;
    };
    // Status, error and result are judged together. A 2xx needs the absence of an error, so 200
    // with an error fails. A required result that is missing spoils a 200 but not a 304, which by
    // its nature brings no body. With no status (-1) the error alone decides.
    const std::vector<Case> cases = {
        {"200", {200}, false, true},
        {"299", {299}, false, true},
        {"304 with a result required and none", {304}, true, true},
        {"200 with a result required and none", {200}, true, false},
        {"200 with a result required and one", {200, nullptr, qk::Value("r")}, true, true},
        {"no status, no error", {-1}, false, true},
        {"no status, an error", {-1, err(ZV_AYPOSIXErrorDomain, ECONNREFUSED)}, false, false},
        {"200 but an error", {200, ZV_DAVError(1)}, false, false},
        {"404", {404}, false, false},
        {"500", {500}, false, false},
    };
    for (const auto& c : cases) {
        auto t = runSync(c.outcome, c.resultRequired);
        EXPECT_EQ(t->isSuccessful(), c.successful) << c.name;
        EXPECT_EQ(t->transactionState(), c.successful ? 3 : 5) << c.name;
        // For a finished transaction -1 must mean success and nothing else, so both directions are
        // checked in one comparison.
        EXPECT_EQ(t->errorType() == -1, c.successful) << c.name;
    }
    // A transaction may be made without a request. It reports no status until success is forced,
    // and from then on 200.
    auto forced = ZV_ZVTransaction::_transactionWithRequest(nullptr, true, {});
    EXPECT_EQ(forced->httpStatusCode(), -1);
    forced->_setForceSuccess(true);
    EXPECT_EQ(forced->httpStatusCode(), 200);
    EXPECT_TRUE(forced->isSuccessful());
    EXPECT_EQ(forced->errorType(), -1);
    // Forcing success invents neither a result nor a byte count.
    EXPECT_TRUE(forced->_result().isNull());
    EXPECT_EQ(forced->bytesTransferred(), -1);
}

TEST_F(Transaction, ErrorTypeByStatus) {
    struct Case {
        int32_t status;
        ZV_AYErrorRef error;
        int32_t type;
    };
    // With a status present, the status picks the type and not the error: ZV_DAVError(30) gives
    // 100 under 500, 101 under 403 and 102 under 507. A 403 gives 101 even without an error
    // object.
    const std::vector<Case> cases = {
        {500, ZV_DAVError(30), 100}, {403, ZV_DAVError(30), 101}, {403, nullptr, 101},
        {401, ZV_DAVError(3), 101},  {404, ZV_DAVError(10), 104}, {507, ZV_DAVError(30), 102},
        {500, nullptr, 100},
    };
    for (const auto& c : cases) EXPECT_EQ(runSync({c.status, c.error})->errorType(), c.type) << c.status;
}

TEST_F(Transaction, ErrorTypeByDomain) {
    const char* posix = ZV_AYPOSIXErrorDomain;
    // Each entry is a domain, an error code and the error type expected for them.
    std::vector<std::tuple<std::string, int32_t, int32_t>> cases;
    // Socket and network errors share one type, 103, so a caller can tell trouble with the
    // connection from other failures.
    for (int e : {EPIPE, ENOTSOCK, EDESTADDRREQ, EMSGSIZE, EPROTOTYPE, ENOPROTOOPT, EPROTONOSUPPORT, ESOCKTNOSUPPORT,
                  ENOTSUP, EAFNOSUPPORT, EADDRINUSE, EADDRNOTAVAIL, ENETDOWN, ENETUNREACH, ENETRESET, ECONNABORTED,
                  ECONNRESET, ENOBUFS, EISCONN, ENOTCONN, ESHUTDOWN, ETOOMANYREFS, ETIMEDOUT, ECONNREFUSED, EHOSTDOWN,
                  EHOSTUNREACH})
        cases.emplace_back(posix, e, 103);
    // Other POSIX codes fall back to the general type 100. EPFNOSUPPORT belongs here although its
    // near namesake EAFNOSUPPORT is in the list above.
    for (int e : {ENOENT, EPFNOSUPPORT, EACCES, ENOSPC, EIO}) cases.emplace_back(posix, e, 100);
    // Domain and code count together: code 2 gives 106 in ZV_AYErrorDomain but 100 in an unknown
    // domain. In the general domain the code itself becomes the type, so 150 stays 150. The two
    // resolver codes, one negative and one positive, both give 103.
    const std::vector<std::tuple<std::string, int32_t, int32_t>> others = {
        {ZV_AYNetDBErrorDomain, -2, 103},   {ZV_AYNetDBErrorDomain, 7, 103},
        {"QDCommentsErrorDomain", 1000, 101}, {"QDCommentsErrorDomain", 1005, 101},
        {"QDCommentsErrorDomain", 1404, 104}, {"QDCommentsErrorDomain", 1002, 100},
        {ZV_DAVXMLRPCDomain, 401, 101},     {ZV_DAVXMLRPCDomain, 403, 101},
        {ZV_DAVXMLRPCDomain, 502, 105},     {ZV_DAVXMLRPCDomain, 503, 104},
        {ZV_DAVXMLRPCDomain, 500, 100},     {ZV_DAVErrorDomain, 11, 101},
        {ZV_DAVErrorDomain, 10, 100},       {ZV_DAVErrorDomain, 1, 100},
        {ZV_AYErrorDomain, 2, 106},         {ZV_AYErrorDomain, 1, 100},
        {ZV_kZVGeneralErrorDomain, 150, 150}, {ZV_kZVGeneralErrorDomain, 100, 100},
        {"SomeOtherDomain", 2, 100},        {ZV_AYOSStatusErrorDomain, -9807, 100},
    };
    cases.insert(cases.end(), others.begin(), others.end());
    for (const auto& [domain, code, type] : cases) {
        // Status -1 takes the status rules out of play, so the type can come from the domain and
        // code alone.
        auto t = runSync({-1, err(domain.c_str(), code)});
        EXPECT_EQ(t->errorType(), type) << domain << " " << code;
        // The original code and domain stay readable beside the type they were mapped to.
        EXPECT_EQ(t->_errorCode(), code);
        EXPECT_EQ(t->_errorDomain(), domain);
    }
}

TEST_F(Transaction, NoFailureTypeWhileUnfinishedOrSuccessful) {
    // The outcome already holds an error, but nothing has been dispatched, so none of it may show
    // yet.
    auto pending = ZV_ZVTransaction::_transactionWithRequest(FakeOperation::make({500, ZV_DAVError(30)}), true, {});
    EXPECT_EQ(pending->errorType(), -1);
    EXPECT_EQ(pending->_errorCode(), -1);
    EXPECT_EQ(pending->_errorDomain(), std::nullopt);
    EXPECT_EQ(runSync({200})->errorType(), -1);
}

TEST_F(Transaction, Description) {
    auto ok = ZV_ZVTransaction::_transactionWithRequest(FakeOperation::make({200}), true, {});
    ok->_setMethod("GET");
    ok->_setUri("/Documents/x");
    // The whole text is compared, so a change in its wording or order fails here. Without an error
    // there is no bracketed domain and code after errorType.
    EXPECT_EQ(ok->description(), "GET /Documents/x (NOT FINISHED), httpStatusCode:-1, errorType:-1, transactionState:1, txnId:" +
                                     ok->transactionID() + ", auto-retries=0, manual-retries=0");
    ok->_dispatch();
    EXPECT_EQ(ok->description(), "GET /Documents/x (SUCCESSFUL), httpStatusCode:200, transactionState:3, txnId:" +
                                     ok->transactionID() + ", auto-retries=0, manual-retries=0");

    auto failed = runSync({500, ZV_DAVError(30)});
    // "(null)" stands in for a method and uri that a fake operation does not have. The error's
    // domain and code appear in brackets after the type; the 404 below has no error object, so
    // there the state follows the type directly.
    EXPECT_EQ(failed->description(), "(null) (null) (FAILED), httpStatusCode:500, errorType:100 (domain=DAVErrorDomain, code=30), "
                                     "transactionState:5, txnId:" + failed->transactionID() +
                                         ", auto-retries=0, manual-retries=0");
    auto missing = runSync({404});
    EXPECT_NE(missing->description().find("httpStatusCode:404, errorType:104, transactionState:5"), std::string::npos);
    EXPECT_FALSE(ok->transactionID().empty());
    EXPECT_EQ(ok->transactionID(), ok->identifier());
    EXPECT_NE(ok->transactionID(), failed->transactionID());
}

TEST_F(Transaction, FailuresAreLoggedExceptOrdinaryAnswers) {
    struct Case {
        Outcome outcome;
        bool resultRequired;
        bool logged;
    };
    // Not every failure is logged: 404 and 423 fail the transaction but are answers a caller must
    // expect. A 200 without its required result is logged, although the server reported success.
    const std::vector<Case> cases = {
        {{500, ZV_DAVError(30)}, false, true}, {{-1, err(ZV_AYPOSIXErrorDomain, ECONNRESET)}, false, true},
        {{404, ZV_DAVError(10)}, false, false}, {{423, ZV_DAVError(12)}, false, false},
        {{200}, false, false},                  {{200}, true, true},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so one case's lines are not counted for the next.
        LogCapture log;
        auto t = runSync(c.outcome, c.resultRequired);
        auto lines = log.lines();
        // Counts lines equal to the full description, which holds the transaction id. Other log
        // output therefore neither satisfies nor spoils the check, and a failure logged twice
        // would be caught.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), t->description()), c.logged ? 1 : 0) << t->description();
    }
}

TEST_F(Transaction, QueriesOfAWebDAVRequest) {
    // None of the requests in this test is dispatched, so no server has to listen on the port.
    auto session = ZV_DAVSession::initWithScheme("http", "127.0.0.1", 9);
    auto get = ZV_DAVRequest::requestWithSession(session, "GET", "/member/Documents/a b");
    auto t = ZV_ZVTransaction::_transactionWithRequest(get, true, {});
    EXPECT_EQ(t->method(), "GET");
    // The first path component is cut off: "/member/Documents/a b" becomes "/Documents/a b".
    EXPECT_EQ(t->uri(), "/Documents/a b");
    EXPECT_EQ(t->httpStatusCode(), -1);
    EXPECT_EQ(t->_headerWithName("Date"), std::nullopt);
    EXPECT_EQ(t->_serverSideDate(), std::nullopt);
    // Values set on the transaction win over those taken from its request.
    t->_setUri("/other");
    t->_setMethod("HEAD");
    EXPECT_EQ(t->uri(), "/other");
    EXPECT_EQ(t->method(), "HEAD");

    auto put = ZV_DAVRequest::requestWithSession(session, "PUT", "/member/f");
    put->setRequestBodyWithData(std::make_shared<const qk::Data>(qk::Data::fromString("12345")));
    auto up = ZV_ZVTransaction::_transactionWithRequest(put, true, {});
    // The length comes from the request body and is known before sending: "12345" gives 5.
    EXPECT_EQ(up->contentLength(), 5);
    EXPECT_EQ(up->bytesTransferred(), -1);  // nothing sent yet

    // Any other operation: nothing to say where it has nothing.
    auto other = ZV_ZVTransaction::_transactionWithRequest(FakeOperation::make(), true, {});
    EXPECT_EQ(other->method(), std::nullopt);
    EXPECT_EQ(other->uri(), std::nullopt);
    EXPECT_EQ(other->_responseHeaders(), std::nullopt);
    EXPECT_EQ(other->resultData(), nullptr);
    EXPECT_EQ(other->contentLength(), -1);
}

// --- Factory and derivation ---------------------------------------------------------------

TEST_F(Transaction, FactoryInstallsTheHandlerFlagsAndNotes) {
    // The factory answers a null request with a null transaction, unlike
    // _transactionWithRequest(), which makes one that can be forced to succeed.
    EXPECT_EQ(ZV_ZVUtilities::_dispatchRequest(nullptr, true, {}, {}, nullptr, "n", false), nullptr);

    auto target = std::make_shared<qk::Object>();
    std::string notesSeen;
    auto t = ZV_ZVUtilities::_dispatchRequest(
        FakeOperation::make({200}), true, {},
        [&](const ZV_ZVTransactionRef& tx) {
            // The notes passed to the factory ("marker" here) can be read back from the
            // transaction inside the post-handler.
            auto notes = tx->_notes();
            if (auto n = notes.stringIf()) notesSeen = *n;
            // The call requires a result, and the fake delivers none. The handler supplies it, so
            // the transaction may be judged only after the post-handler has run; judged earlier,
            // this run would fail.
            if (tx->_receivedSuccessResponse()) tx->_setResult(qk::Value("done"));
        },
        target, "marker", true);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->transactionState(), 3);
    EXPECT_EQ(notesSeen, "marker");
    EXPECT_EQ(t->result(), qk::Value("done"));

    // Result required and the post-handler leaves none: a failure.
    auto none = ZV_ZVUtilities::_dispatchRequest(FakeOperation::make({200}), true, {}, {}, nullptr, {}, true);
    EXPECT_FALSE(none->isSuccessful());
    EXPECT_EQ(none->errorType(), 100);
}

TEST_F(Transaction, PostHandlerRunsWithoutStatusAndAThrowingHandlerIsSwallowed) {
    int post = 0;
    auto request = FakeOperation::make({-1, err(ZV_AYPOSIXErrorDomain, ECONNRESET)});
    auto t = ZV_ZVTransaction::_transactionWithRequest(request, true, {});
    // The exception must not stop the launch: the request is still dispatched once.
    t->_setPreHandler([](const ZV_ZVTransactionRef&) { throw std::runtime_error("pre"); }, nullptr);
    // Counts before it throws, so post == 1 proves that the handler ran even for a request that
    // ended without any HTTP status.
    t->_setPostHandler([&](const ZV_ZVTransactionRef&) { ++post; throw qk::InvalidArgumentException("post"); }, nullptr);
    LogCapture log;
    t->_dispatch();
    EXPECT_EQ(request->dispatches.load(), 1);
    EXPECT_EQ(post, 1);
    EXPECT_EQ(t->transactionState(), 5);
    // 103 comes from ECONNRESET. The exceptions of the two handlers do not replace the request's
    // own error.
    EXPECT_EQ(t->errorType(), 103);
    auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), t->description()), 1);
}

TEST_F(Transaction, DerivedErrors) {
    auto master = FakeOperation::make();
    // With no transaction in the info there is nothing to derive from: the result is the general
    // error 100, and the master's status stays at -1.
    auto general = ZV_ZVUtilities::_deriveErrorFromInfo(qk::Dictionary{}, master);
    ASSERT_TRUE(general);
    EXPECT_EQ(general->domain(), "QDGeneralErrorDomain");
    EXPECT_EQ(general->code(), 100);
    EXPECT_EQ(master->derivedHttpStatusCode(), -1);

    auto authError = ZV_DAVError(3);
    auto failed = runSync({401, authError});
    // The inner transaction's error is handed on as it is, and its status, 401, is copied to the
    // master as a side effect of the call.
    auto derived = ZV_ZVUtilities::_deriveErrorFromInfo(qk::Dictionary{{ZV_kZVReturnedTransactionKey, qk::Value(failed)}}, master);
    EXPECT_EQ(derived, authError);
    EXPECT_EQ(master->derivedHttpStatusCode(), 401);
    // The master's own transaction reports the inner failure's type through the derived status.
    master->setOutcome({401, derived});
    auto masterTx = ZV_ZVTransaction::_transactionWithRequest(master, true, {});
    masterTx->_dispatch();
    EXPECT_EQ(masterTx->errorType(), 101);

    auto master2 = FakeOperation::make();
    // Failed for want of a result although the status was 200, so there is no request error to
    // hand on. A general error is made instead, and the 200 still reaches the master.
    auto noResult = runSync({200}, true);
    auto e = ZV_ZVUtilities::_deriveErrorFromTransaction(noResult, master2);
    EXPECT_EQ(e->domain(), "QDGeneralErrorDomain");
    EXPECT_EQ(master2->derivedHttpStatusCode(), 200);
    // The master may be null, and so may the transaction; a general error comes back in both
    // cases. Even a transaction that succeeded yields one, so the call does not tell whether
    // anything went wrong.
    EXPECT_EQ(ZV_ZVUtilities::_deriveErrorFromTransaction(runSync({200}), nullptr)->code(), 100);
    EXPECT_EQ(ZV_ZVUtilities::_deriveErrorFromTransaction(nullptr, nullptr)->code(), 100);
}

// --- Asynchronous paths -------------------------------------------------------------------

TEST_F(Transaction, AsyncWithoutDelegateLeavesTheWatchListAtTheEnd) {
    Watchdog watchdog(60, "async without delegate");
    // Declared before the request, whose body refers to it, so that it is destroyed after the
    // local request. The gate keeps the operation running while state 2 is checked.
    Gate gate;
    auto request = std::make_shared<qk::test::TestOperation>([&](qk::test::TestOperation&) { gate.wait(); });
    auto t = ZV_ZVTransaction::_transactionWithRequest(request, false, {});
    EXPECT_FALSE(t->_isBeingWatched());  // not before dispatch
    t->_dispatch();
    EXPECT_TRUE(t->_isBeingWatched());
    // No delegate means no listener. The transaction must then leave the watch list without a
    // callback having been delivered.
    EXPECT_EQ(t->_listener(), nullptr);
    waitFor([&] { return gate.waiting() == 1; });
    EXPECT_EQ(t->transactionState(), 2);
    gate.open();
    // Both conditions are awaited, since being finished and being off the list need not become
    // visible at the same moment.
    waitFor([&] { return t->isFinished() && ZV_ZVTransaction::_watchList().count() == 0; });
    EXPECT_EQ(t->transactionState(), 3);
}

TEST_F(Transaction, AsyncSuccessReachesTheDelegateOnTheCreatingThreadEvenWhenReleased) {
    Watchdog watchdog(60, "async success");
    auto delegate = std::make_shared<RecordingDelegate>();
    // Observes the transaction without keeping it alive.
    std::weak_ptr<ZV_ZVTransaction> weak;
    {
        auto t = ZV_ZVTransaction::_transactionWithRequest(FakeOperation::make({200}), false, delegate);
        weak = t;
        t->_dispatch();
    }  // the host lets go at once; the watch list keeps it
    runUntil([&] { return delegate->count() == 1; });
    auto calls = delegate->calls();
    EXPECT_EQ(calls[0].name, "transactionSuccessful");
    EXPECT_EQ(calls[0].thread, qk::Thread::current());
    EXPECT_EQ(calls[0].state, 3);
    // Another turn of the run loop would bring a second callback if there were one, and lets the
    // last reference go before the check below.
    runFor(0.05);
    EXPECT_EQ(delegate->count(), 1u);
    // Neither the delegate nor the copied call records, both still alive here, may hold the
    // transaction.
    EXPECT_TRUE(weak.expired());
}

TEST_F(Transaction, AThrowingDelegateIsLoggedAndTheRunLoopGoesOn) {
    Watchdog watchdog(60, "throwing delegate");
    auto delegate = std::make_shared<RecordingDelegate>();
    // The exception leaves a host callback that was called from the run loop, so it has to be
    // caught between the two.
    delegate->setReaction([](const ZV_ZVTransactionRef&, const std::string&) { throw std::runtime_error("host bug"); });
    LogCapture log;
    auto t = ZV_ZVTransaction::_transactionWithRequest(FakeOperation::make({500, ZV_DAVError(30)}), false, delegate);
    t->_dispatch();
    runUntil([&] { return delegate->count() == 1; });  // would throw out of the run loop otherwise
    runFor(0.05);
    EXPECT_EQ(delegate->calls()[0].name, "transactionHadError");
    auto lines = log.lines();
    // The text of the exception must reach the log, otherwise the host's mistake would vanish
    // without a trace.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("host bug") != std::string::npos; }));
    EXPECT_EQ(delegate->count(), 1u);
}

TEST_F(Transaction, NeverDispatchedTransactionsAreNotKeptAlive) {
    auto delegate = std::make_shared<RecordingDelegate>();
    std::weak_ptr<ZV_ZVTransaction> weak;
    {
        auto t = ZV_ZVTransaction::_transactionWithRequest(FakeOperation::make({200}), false, delegate);
        weak = t;
        // The listener exists from creation, but it may not own the transaction: joining the watch
        // list is left to the dispatch, so dropping t here must free it.
        EXPECT_NE(t->_listener(), nullptr);
    }
    EXPECT_TRUE(weak.expired());
}

TEST_F(Transaction, AnAsyncTransactionRunAsAChildLeavesTheWatchList) {
    auto delegate = std::make_shared<RecordingDelegate>();
    // Declared outside the body so that the child can be examined after the parent has ended.
    ZV_ZVTransactionRef child;
    auto parent = std::make_shared<BodyOperation>([&](BodyOperation& p) {
        child = ZV_ZVTransaction::_transactionWithRequest(FakeOperation::make({200}), false, delegate);
        // Set before the dispatch, since it changes how the child is run: within the parent, and
        // finished by the time the parent returns.
        child->_setParentRequest(p.me());
        child->_dispatch();
    });
    // Dispatched directly, so parent and child run on this thread and nothing has to be awaited.
    parent->dispatch();
    ASSERT_TRUE(child);
    EXPECT_EQ(child->transactionState(), 3);
    EXPECT_FALSE(child->_isBeingWatched());
    // The listener is dropped although a delegate was given. The child's outcome belongs to the
    // parent, and the delegate hears nothing even after the run loop has turned.
    EXPECT_EQ(child->_listener(), nullptr);
    runFor(0.05);
    EXPECT_EQ(delegate->count(), 0u);
}

TEST_F(Transaction, ATransactionWhoseCreatingThreadExitedLeavesTheWatchList) {
    Watchdog watchdog(60, "creating thread exits");
    // Two ways to lose the creating thread: first while the request is still held at the gate,
    // then after it has finished but before its message was delivered. The transaction must be let
    // go in both.
    for (bool finishBeforeExit : {false, true}) {
        Gate gate;
        auto delegate = std::make_shared<RecordingDelegate>();
        std::weak_ptr<ZV_ZVTransaction> weak;
        std::atomic<bool> exited{false};
        auto request = std::make_shared<qk::test::TestOperation>([&](qk::test::TestOperation&) { gate.wait(); });
        qk::Thread::detachNew([&] {
            auto t = ZV_ZVTransaction::_transactionWithRequest(request, false, delegate);
            weak = t;
            t->_dispatch();
            if (finishBeforeExit) {  // the finished message waits in this thread's port
                gate.open();
                // One pending message shows that the finish was reported to this thread. The
                // thread never runs its loop, so the message is still undelivered when the thread
                // exits.
                waitFor([&] { return t->isFinished() && t->_listener()->pendingMessageCount() == 1; });
            }
            // Raised as the thread exits and not inside its body, so the wait below does not end
            // while the body is still at work.
            qk::Thread::current()->addWillExitHook([&] { exited = true; });
        });
        waitFor([&] { return exited.load(); });
        // In the first round this lets the request finish after its creating thread has gone; in
        // the second the gate is open already.
        gate.open();
        waitFor([&] { return ZV_ZVTransaction::_watchList().count() == 0; });
        // A separate wait, because something may still hold the transaction for a moment after the
        // list is empty. It also keeps the locals that the lambdas refer to alive long enough.
        waitFor([&] { return weak.expired(); });
        // The callback belongs to the creating thread. With that gone it is dropped and not made
        // on some other thread.
        EXPECT_EQ(delegate->count(), 0u);
    }
}

TEST_F(Transaction, AbortWhileQueuedReportsAbortedOnceAndNothingElse) {
    Watchdog watchdog(60, "abort queued");
    ASSERT_TRUE(drainWorkers());
    // With one worker, and the blocker holding it, the transaction below has to stay in the queue
    // until the gate opens.
    ThreadLimitScope limit(1);
    Gate gate;
    auto blocker = std::make_shared<qk::test::TestOperation>([&](qk::test::TestOperation&) { gate.wait(); });
    blocker->async()->dispatch();
    waitFor([&] { return gate.waiting() == 1; });

    auto delegate = std::make_shared<RecordingDelegate>();
    auto request = FakeOperation::make({200});
    auto t = ZV_ZVTransaction::_transactionWithRequest(request, false, delegate);
    t->_dispatch();
    EXPECT_EQ(t->transactionState(), 2);  // the queued mark counts
    // Called on the creating thread, the abort reports before it returns: the count is 1 below
    // without the run loop having run. The second abort must add nothing.
    t->abort();
    t->abort();
    EXPECT_EQ(delegate->count(), 1u);
    EXPECT_EQ(delegate->calls()[0].name, "transactionAborted");
    EXPECT_EQ(delegate->calls()[0].thread, qk::Thread::current());
    EXPECT_EQ(t->transactionState(), 4);
    EXPECT_EQ(t->errorType(), -1);
    EXPECT_FALSE(t->_isBeingWatched());
    gate.open();
    runFor(0.1);
    EXPECT_EQ(delegate->count(), 1u);
    // The worker is free again and has had time, yet it must pass over the aborted request without
    // dispatching it.
    EXPECT_EQ(request->dispatches.load(), 0);
    t->retry();  // an aborted asynchronous transaction cannot be retried
    EXPECT_EQ(t->_numRetries(), 0);
}

TEST_F(Transaction, AbortWhileRunningReportsAbortedOnce) {
    Watchdog watchdog(60, "abort running");
    auto delegate = std::make_shared<RecordingDelegate>();
    // This fake keeps running until it is aborted, so the abort cannot come too late.
    auto request = FakeOperation::make({}, /*waitForAbort=*/true);
    auto t = ZV_ZVTransaction::_transactionWithRequest(request, false, delegate);
    std::atomic<bool> launched{false};
    t->_setPreHandler([&](const ZV_ZVTransactionRef&) { launched = true; }, nullptr);
    t->_dispatch();
    // The pre-handler runs before the operation does. Waiting for the dispatch count as well makes
    // sure that the abort meets a running operation.
    waitFor([&] { return launched.load() && request->dispatches.load() == 1; });
    t->abort();
    // The delegate may hear of the abort before the worker is done, so the end of the operation
    // and the emptying of the list are awaited separately.
    waitFor([&] { return request->operationEnded() && ZV_ZVTransaction::_watchList().count() == 0; });
    runFor(0.05);
    ASSERT_EQ(delegate->count(), 1u);
    EXPECT_EQ(delegate->calls()[0].name, "transactionAborted");
    EXPECT_EQ(delegate->calls()[0].state, 4);
    EXPECT_EQ(t->transactionState(), 4);
    EXPECT_FALSE(t->isSuccessful());
    EXPECT_TRUE(t->isFinished());
}

TEST_F(Transaction, AbortAfterFinishingDoesNothing) {
    Watchdog watchdog(60, "abort after finish");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto t = ZV_ZVTransaction::_transactionWithRequest(FakeOperation::make({200}), false, delegate);
    t->_dispatch();
    // The success must have been delivered first. An abort before that would still compete with
    // it, which is not the case meant here.
    runUntil([&] { return delegate->count() == 1; });
    t->abort();
    EXPECT_EQ(delegate->count(), 1u);
    EXPECT_EQ(t->transactionState(), 3);
}

TEST_F(Transaction, AnAbortDuringASynchronousRunIsNeverASuccess) {
    // The request ends well although abort came first: the transaction stays failed and says why.
    ZV_ZVTransactionRef t;
    // Captured by reference, so the clone made for the retry goes on counting: the first run sees
    // 0 and aborts, the second sees 1 and does not.
    int runs = 0;
    auto request = std::make_shared<BodyOperation>([&](BodyOperation& op) {
        if (runs++ == 0) t->abort();
        // Set after the abort and followed by an end without error, so the request alone looks
        // like a success. The transaction has to remember the abort to answer 5 and 100.
        op.setDerivedHttpStatusCode(200);
    });
    t = ZV_ZVTransaction::_transactionWithRequest(request, true, {});
    t->_dispatch();
    EXPECT_FALSE(t->isSuccessful());
    EXPECT_EQ(t->transactionState(), 5);
    EXPECT_EQ(t->errorType(), 100);
    EXPECT_NE(t->description().find("(FAILED)"), std::string::npos);
    t->retry();  // a finished synchronous transaction can run again
    // The abort of the first run must not carry over, or the second could not succeed. The retry
    // is synchronous, so the state is final when it returns.
    EXPECT_EQ(t->transactionState(), 3);
    EXPECT_EQ(t->_numRetries(), 1);
}

TEST_F(Transaction, RetryFromInsideTransactionHadError) {
    Watchdog watchdog(60, "retry in callback");
    auto delegate = std::make_shared<RecordingDelegate>();
    // Kept so that the request which ran last can be compared with it.
    auto first = FakeOperation::make({500, ZV_DAVError(30)});
    auto t = ZV_ZVTransaction::_transactionWithRequest(first, false, delegate);
    delegate->setReaction([](const ZV_ZVTransactionRef& tx, const std::string&) {
        // Retries once; the clone fails in the same way, so without this condition the callbacks
        // would never end.
        if (tx->_numRetries() == 0) {
            tx->retry();
            // The retry happens while the first run's callback is still being delivered. The
            // transaction must be on the watch list for its new run, and the end of the first
            // delivery must not take it off again.
            EXPECT_TRUE(tx->_isBeingWatched());
        }
    });
    t->_dispatch();
    runUntil([&] { return delegate->count() == 2; });
    runFor(0.05);
    EXPECT_EQ(delegate->count(), 2u);
    for (const auto& c : delegate->calls()) EXPECT_EQ(c.name, "transactionHadError");
    EXPECT_NE(t->_request(), first);  // a copy ran
    EXPECT_NE(t->description().find("manual-retries=1"), std::string::npos);
}

TEST_F(Transaction, RetryOfAPendingTransactionDoesNothing) {
    auto request = FakeOperation::make({200});
    auto t = ZV_ZVTransaction::_transactionWithRequest(request, true, {});
    // Not yet started, so there is nothing to repeat: the count stays 0 and the request is not
    // replaced by a copy.
    t->retry();
    EXPECT_EQ(t->_numRetries(), 0);
    EXPECT_EQ(t->_request(), request);
    t->_dispatch();
    t->retry();
    EXPECT_EQ(t->_numRetries(), 1);
    EXPECT_EQ(t->transactionState(), 3);
}

TEST_F(Transaction, ScheduledFailureCallbackArrivesFromTheRunLoop) {
    Watchdog watchdog(60, "scheduled callback");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto t = ZV_ZVTransaction::_transactionWithRequest(FakeOperation::make(), false, delegate);
    // The request is never dispatched. Error and finished flag are set by hand before scheduling,
    // so the callback finds a complete failure to report; code 101 in the general domain becomes
    // error type 101.
    t->_setError(ZV_AYError::errorWithDomain(ZV_kZVGeneralErrorDomain, 101));
    t->_setTransactionFinished(true);
    t->_scheduleDelegateCallback();
    // A delegate called from inside the scheduling call could re-enter a caller that is not ready
    // for it, so delivery has to wait for the run loop.
    EXPECT_EQ(delegate->count(), 0u);  // never inside the call
    runUntil([&] { return delegate->count() == 1; });
    EXPECT_EQ(delegate->calls()[0].name, "transactionHadError");
    EXPECT_EQ(delegate->calls()[0].errorType, 101);
}

// --- A mapped result read while the download remaps it -------------------------------------

namespace {

// Ends with 200 and offers the file object itself as its data, shared by every clone. It makes no
// snapshot of its own, so a consistent view has to come from further up, through the transaction.
class RemappingOperation : public FakeOperation, public DAVDataAnswering {
public:
    explicit RemappingOperation(ZV_QDDataFromFileRef file) : FakeOperation(Outcome(200)), file_(std::move(file)) {}
    RemappingOperation(const RemappingOperation& s) : FakeOperation(s), file_(s.file_) {}
    Ref clone() const override { return std::make_shared<RemappingOperation>(*this); }
    qk::DataRef data() override { return file_; }

private:
    ZV_QDDataFromFileRef file_;
};

// The byte at offset p is p % 251, so any byte can be checked from its offset alone. 251 does not
// divide the chunk size: the chunk at 4096 starts with 80 and not with 0, so a chunk in the wrong
// place shows.
std::string patternBytes(size_t from, size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((from + i) % 251);
    return out;
}

}  // namespace

TEST_F(Transaction, AMappedResultIsReadAsOneConsistentSnapshot) {
    Watchdog watchdog(120, "snapshot");
    // mkstemp() writes the final name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/qk-transaction-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const size_t chunk = 4096;
    auto first = patternBytes(0, chunk);
    // One chunk is there before the file is opened as data, so a reader can rely on at least 4096
    // bytes from the start.
    ASSERT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(chunk));
    auto file = ZV_QDDataFromFile::dataWithLocalFile(path);
    ASSERT_TRUE(file);
    auto t = ZV_ZVTransaction::_transactionWithRequest(std::make_shared<RemappingOperation>(file), true, {});
    t->_setRawDataAccess(true);
    t->_dispatch();

    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Starts at 1 because chunk 0 is in the file already. Chunk i begins at offset i * 4096,
        // and 300 more make 301 in all.
        for (size_t i = 1; i <= 300; ++i) {
            auto more = patternBytes(i * chunk, chunk);
            if (write(fd, more.data(), more.size()) != static_cast<ssize_t>(chunk)) break;
            // Called after each write so that the object takes in the grown file, while the main
            // thread is reading through the transaction.
            file->reinitialize();
        }
        // Reached after a failed write too, so the reading loop always gets its signal to stop;
        // the length check at the end then reports the missing chunks.
        done = true;
    });
    size_t reads = 0;
    // The lower bound of 10 keeps the checks from being skipped when the writer is done before the
    // first read.
    while (!done.load() || reads < 10) {
        // Held for the whole round. Length and pointer are fetched by separate calls, so without a
        // fixed snapshot a remap in between could pair a new length with an old pointer.
        auto data = t->resultData();
        ASSERT_TRUE(data);
        uint64_t length = data->length();
        const uint8_t* bytes = data->bytes();
        ASSERT_GE(length, chunk);
        // The last byte is where a mapping that is too short would fail. For a length of 8192 the
        // offset is 8191, and the byte must be 159.
        ASSERT_EQ(bytes[length - 1], static_cast<uint8_t>((length - 1) % 251));  // the pointer covers the length
        // The generic result has to be just as consistent. It is fetched anew, so it may be longer
        // than data and is checked against its own length.
        auto result = t->result().dataRef();
        ASSERT_TRUE(result);
        ASSERT_EQ(result->bytes()[result->length() - 1], static_cast<uint8_t>((result->length() - 1) % 251));
        ++reads;
    }
    // The writer uses fd and file, so it must have ended before the descriptor is closed and the
    // final length is read.
    writer.join();
    close(fd);
    auto last = t->resultData();
    EXPECT_EQ(last->length(), 301 * chunk);
    EXPECT_TRUE(last->view() == patternBytes(0, 301 * chunk));
    // The snapshot keeps the file's owner: the file goes only when every holder let go.
    file.reset();
    // With the file reference and the transaction gone, last is what still holds the data, and the
    // file must remain on disk for it.
    t.reset();
    EXPECT_EQ(access(path, F_OK), 0);
    last.reset();
    // Releasing the last holder removes the file, so the test needs no unlink of its own.
    EXPECT_NE(access(path, F_OK), 0);
}
