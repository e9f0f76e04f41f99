#include "runtime/InterThreadMessaging.h"

#include <cstddef>
#include <map>
#include <mutex>

#include "platform/Assert.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "QuindleKit/RunLoop.h"

// Assertions with the condition texts the messaging has always printed.
#define ZV_ITM_ASSERT(condition, text) \
    do { \
        if (!(condition)) ::qk::assertionFailed(__FILE__, __LINE__, text, std::string()); \
    } while (0)

namespace {

enum Kind : int { kPostNotification = 1, kPerform0 = 2, kPerform1 = 3, kPerform2 = 4 };

// The heap record a port message points at. Pointer-sized addresses throughout: a record
// lives at any address the process may use.
struct Record {
    int kind = 0;
    qk::NotificationRef notification;
    const char* selector = nullptr;
    qk::ObjectRef target;
    qk::ObjectRef argument1;
    qk::ObjectRef argument2;
    ZV__ay_Call0 call0;
    ZV__ay_Call1 call1;
    ZV__ay_Call2 call2;
};

void freeRecord(uintptr_t address) { delete reinterpret_cast<Record*>(address); }

struct Table {
    std::mutex gate;                        // guards ports
    std::map<uint64_t, qk::PortRef> ports;  // by thread identifier
};

Table* pTable = nullptr;

Table& table() {
    ZV__ay_InterThreadManager::initialize();
    return *pTable;
}

[[noreturn]] void raiseNotPrepared(const qk::ThreadRef& thread) {
    throw qk::InvalidArgumentException(
        qk::format("Thread %@ is not prepared to receive inter-thread messages.  You must invoke "
                   "+ZV__ay_prepareForInterThreadMessages first.",
                   thread));
}

void send(std::unique_ptr<Record> record, qk::ThreadRef thread, std::optional<qk::Date> beforeDate) {
    Table& t = table();
    if (!thread) thread = qk::Thread::current();
    ZV_ITM_ASSERT(nullptr != thread, "nil != thread");
    qk::PortRef port;
    {
        std::lock_guard<std::mutex> guard(t.gate);
        auto it = t.ports.find(thread->identifier());
        if (it != t.ports.end()) port = it->second;
    }
    if (!port) raiseNotPrepared(thread);
    qk::PortMessage message(reinterpret_cast<uintptr_t>(record.release()), &freeRecord);
    bool sent = beforeDate ? port->send(std::move(message), *beforeDate) : port->send(std::move(message));
    if (sent) return;
    // The thread exited between the look-up and the hand-over: it is no longer prepared.
    if (!port->isValid()) raiseNotPrepared(thread);
    throw qk::PortTimeoutException(qk::format("Can't send message to thread %@: timeout before date %@", thread,
                                              beforeDate ? *beforeDate : qk::Date::distantFuture()));
}

void postNotification(const qk::NotificationRef& notification, const qk::ThreadRef& thread,
                      std::optional<qk::Date> beforeDate) {
    ZV_ITM_ASSERT(nullptr != notification, "nil != notification");
    auto record = std::make_unique<Record>();
    record->kind = kPostNotification;
    record->notification = notification;
    send(std::move(record), thread, beforeDate);
}

void perform(std::unique_ptr<Record> record, const qk::ThreadRef& thread, std::optional<qk::Date> beforeDate) {
    if (!record->target) return;  // a nil target sends nothing
    bool hasCall = record->call0 || record->call1 || record->call2;
    ZV_ITM_ASSERT(NULL != record->selector && hasCall, "NULL != selector");
    send(std::move(record), thread, beforeDate);
}

std::unique_ptr<Record> makePerform(int kind, const qk::ObjectRef& target, const char* selector) {
    auto record = std::make_unique<Record>();
    record->kind = kind;
    record->target = target;
    record->selector = selector;
    return record;
}

}  // namespace

void ZV__ay_InterThreadManager::initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        pTable = new Table;  // never destroyed: threads exit during static destruction too
        qk::NotificationCenter::defaultCenter().addObserver(
            std::string(qk::kThreadWillExitNotification), nullptr,
            [](const qk::NotificationRef& n) { ZV__ay_InterThreadManager::threadDied(n); });
    });
}

void ZV__ay_InterThreadManager::threadDied(const qk::NotificationRef& notification) {
    auto thread = notification ? std::dynamic_pointer_cast<qk::Thread>(notification->object()) : nullptr;
    ZV_ITM_ASSERT(nullptr != thread, "nil != thread");
    ZV_ITM_ASSERT(NULL != pTable, "NULL != pThreadMessagePorts");
    qk::PortRef port;
    {
        std::lock_guard<std::mutex> guard(pTable->gate);
        auto it = pTable->ports.find(thread->identifier());
        if (it == pTable->ports.end()) return;
        port = std::move(it->second);
        pTable->ports.erase(it);
    }
    // Out of the table, no sender finds it; invalidating outside the gate frees the pending
    // records there, whose targets may send messages of their own as they go.
    port->invalidate();
}

void ZV__ay_InterThreadManager::handlePortMessage(qk::Port&, qk::PortMessage& message) {
    ZV_ITM_ASSERT(1 == message.componentCount() && message.holdsValue(), "1 == [components count]");
    auto* record = reinterpret_cast<Record*>(message.value());
    switch (record->kind) {
        case kPostNotification:
            qk::NotificationCenter::defaultCenter().post(record->notification);
            break;
        case kPerform0:
            record->call0();
            break;
        case kPerform1:
            record->call1(record->argument1);
            break;
        case kPerform2:
            record->call2(record->argument1, record->argument2);
            break;
        default:
            ZV_ITM_ASSERT(false, "known message kind");
    }
    // The message frees the record, and with it the retained objects, when the port is done.
}

bool ZV__ay_InterThreadManager::_isPrepared(const qk::ThreadRef& thread) {
    if (!thread) return false;
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.gate);
    return t.ports.count(thread->identifier()) != 0;
}

void ZV__ay_prepareForInterThreadMessages() {
    Table& t = table();
    auto thread = qk::Thread::current();
    ZV_ITM_ASSERT(nullptr != thread, "nil != thread");
    auto runLoop = qk::RunLoop::current();
    ZV_ITM_ASSERT(nullptr != runLoop, "nil != runLoop");
    ZV_ITM_ASSERT(NULL != pTable, "NULL != pThreadMessagePorts");
    std::lock_guard<std::mutex> guard(t.gate);
    if (t.ports.count(thread->identifier())) return;
    auto port = qk::Port::create();
    port->setHandler(&ZV__ay_InterThreadManager::handlePortMessage);
    port->scheduleInRunLoop(runLoop, qk::RunLoop::kCommonModes);
    t.ports.emplace(thread->identifier(), std::move(port));
}

// --- Notifications ---------------------------------------------------------------------

void ZV__ay_postNotificationName(const std::string& name, const qk::ObjectRef& object,
                                 const std::optional<qk::Dictionary>& userInfo, const qk::ThreadRef& thread,
                                 qk::Date beforeDate) {
    postNotification(qk::Notification::create(name, object, userInfo), thread, beforeDate);
}

void ZV__ay_postNotificationName(const std::string& name, const qk::ObjectRef& object,
                                 const std::optional<qk::Dictionary>& userInfo, const qk::ThreadRef& thread) {
    postNotification(qk::Notification::create(name, object, userInfo), thread, std::nullopt);
}

void ZV__ay_postNotificationName(const std::string& name, const qk::ObjectRef& object, const qk::ThreadRef& thread,
                                 qk::Date beforeDate) {
    postNotification(qk::Notification::create(name, object), thread, beforeDate);
}

void ZV__ay_postNotificationName(const std::string& name, const qk::ObjectRef& object, const qk::ThreadRef& thread) {
    postNotification(qk::Notification::create(name, object), thread, std::nullopt);
}

void ZV__ay_postNotification(const qk::NotificationRef& notification, const qk::ThreadRef& thread,
                             qk::Date beforeDate) {
    postNotification(notification, thread, beforeDate);
}

void ZV__ay_postNotification(const qk::NotificationRef& notification, const qk::ThreadRef& thread) {
    postNotification(notification, thread, std::nullopt);
}

// --- Performs --------------------------------------------------------------------------

void ZV__ay_performSelector(const qk::ObjectRef& target, const char* selector, ZV__ay_Call2 call,
                            const qk::ObjectRef& withObject, const qk::ObjectRef& withObject2,
                            const qk::ThreadRef& thread, qk::Date beforeDate) {
    auto record = makePerform(kPerform2, target, selector);
    record->call2 = std::move(call);
    record->argument1 = withObject;
    record->argument2 = withObject2;
    perform(std::move(record), thread, beforeDate);
}

void ZV__ay_performSelector(const qk::ObjectRef& target, const char* selector, ZV__ay_Call2 call,
                            const qk::ObjectRef& withObject, const qk::ObjectRef& withObject2,
                            const qk::ThreadRef& thread) {
    auto record = makePerform(kPerform2, target, selector);
    record->call2 = std::move(call);
    record->argument1 = withObject;
    record->argument2 = withObject2;
    perform(std::move(record), thread, std::nullopt);
}

void ZV__ay_performSelector(const qk::ObjectRef& target, const char* selector, ZV__ay_Call1 call,
                            const qk::ObjectRef& withObject, const qk::ThreadRef& thread, qk::Date beforeDate) {
    auto record = makePerform(kPerform1, target, selector);
    record->call1 = std::move(call);
    record->argument1 = withObject;
    perform(std::move(record), thread, beforeDate);
}

void ZV__ay_performSelector(const qk::ObjectRef& target, const char* selector, ZV__ay_Call1 call,
                            const qk::ObjectRef& withObject, const qk::ThreadRef& thread) {
    auto record = makePerform(kPerform1, target, selector);
    record->call1 = std::move(call);
    record->argument1 = withObject;
    perform(std::move(record), thread, std::nullopt);
}

void ZV__ay_performSelector(const qk::ObjectRef& target, const char* selector, ZV__ay_Call0 call,
                            const qk::ThreadRef& thread, qk::Date beforeDate) {
    auto record = makePerform(kPerform0, target, selector);
    record->call0 = std::move(call);
    perform(std::move(record), thread, beforeDate);
}

void ZV__ay_performSelector(const qk::ObjectRef& target, const char* selector, ZV__ay_Call0 call,
                            const qk::ThreadRef& thread) {
    auto record = makePerform(kPerform0, target, selector);
    record->call0 = std::move(call);
    perform(std::move(record), thread, std::nullopt);
}
