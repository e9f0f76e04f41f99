// Inter-thread messaging: any thread makes a prepared thread post a notification or run a
// captured call, asynchronously, on that thread's run loop (any common mode). Each prepared
// thread has a message port; a message carries the address of a heap record, which the
// receiving thread frees after acting on it (or the port frees, when the thread exits first).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuindleKit/Date.h"
#include "platform/NotificationCenter.h"
#include "QuindleKit/Object.h"
#include "platform/Port.h"
#include "platform/Thread.h"
#include "QuindleKit/Value.h"

class ZV__ay_InterThreadManager {
public:
    ZV__ay_InterThreadManager() = delete;

    // Creates the thread table, its mutex and the thread-exit observation (once).
    static void initialize();
    // Thread-exit observer: invalidates the exiting thread's port and forgets it.
    static void threadDied(const qk::NotificationRef& notification);
    // The port handler on the target thread.
    static void handlePortMessage(qk::Port& port, qk::PortMessage& message);

    // Tests: whether the thread has a port in the table.
    static bool _isPrepared(const qk::ThreadRef& thread);
};

// On the thread to prepare: a port in the current run loop's common modes. Idempotent.
void ZV__ay_prepareForInterThreadMessages();

// Post on the default centre on the target thread. thread nullptr: the calling thread (on its
// next run-loop pass). Without a date the hand-over waits as long as needed. Throws
// qk::InvalidArgumentException for an unprepared thread and qk::PortTimeoutException when the
// date passes first.
void ZV__ay_postNotificationName(const std::string& name, const qk::ObjectRef& object,
                                 const std::optional<qk::Dictionary>& userInfo, const qk::ThreadRef& thread,
                                 qk::Date beforeDate);
void ZV__ay_postNotificationName(const std::string& name, const qk::ObjectRef& object,
                                 const std::optional<qk::Dictionary>& userInfo, const qk::ThreadRef& thread);
void ZV__ay_postNotificationName(const std::string& name, const qk::ObjectRef& object, const qk::ThreadRef& thread,
                                 qk::Date beforeDate);
void ZV__ay_postNotificationName(const std::string& name, const qk::ObjectRef& object, const qk::ThreadRef& thread);
void ZV__ay_postNotification(const qk::NotificationRef& notification, const qk::ThreadRef& thread,
                             qk::Date beforeDate);
void ZV__ay_postNotification(const qk::NotificationRef& notification, const qk::ThreadRef& thread);

// Perform: the target's method, captured as a call, run on the target thread. The method name
// serves descriptions; target and arguments stay alive until the call has run (or the message
// is dropped). A nullptr target sends nothing.
using ZV__ay_Call0 = std::function<void()>;
using ZV__ay_Call1 = std::function<void(const qk::ObjectRef&)>;
using ZV__ay_Call2 = std::function<void(const qk::ObjectRef&, const qk::ObjectRef&)>;

void ZV__ay_performSelector(const qk::ObjectRef& target, const char* selector, ZV__ay_Call2 call,
                            const qk::ObjectRef& withObject, const qk::ObjectRef& withObject2,
                            const qk::ThreadRef& thread, qk::Date beforeDate);
void ZV__ay_performSelector(const qk::ObjectRef& target, const char* selector, ZV__ay_Call2 call,
                            const qk::ObjectRef& withObject, const qk::ObjectRef& withObject2,
                            const qk::ThreadRef& thread);
void ZV__ay_performSelector(const qk::ObjectRef& target, const char* selector, ZV__ay_Call1 call,
                            const qk::ObjectRef& withObject, const qk::ThreadRef& thread, qk::Date beforeDate);
void ZV__ay_performSelector(const qk::ObjectRef& target, const char* selector, ZV__ay_Call1 call,
                            const qk::ObjectRef& withObject, const qk::ThreadRef& thread);
void ZV__ay_performSelector(const qk::ObjectRef& target, const char* selector, ZV__ay_Call0 call,
                            const qk::ThreadRef& thread, qk::Date beforeDate);
void ZV__ay_performSelector(const qk::ObjectRef& target, const char* selector, ZV__ay_Call0 call,
                            const qk::ThreadRef& thread);
