/*
 * Gives each native thread one Thread object, made on first use or by detachNew(), and found again
 * through a thread-local pointer. A pthread key holds the owning reference, and its destructor
 * runs the exit work for threads started elsewhere; threads from detachNew() do that work
 * themselves before they return. Exit runs the hooks first, then posts the notification, then
 * shuts down the run loop.
 */
#include "platform/Thread.h"

#include <pthread.h>

#include <future>
#include <system_error>

#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "QuindleKit/RunLoop.h"

namespace qk {

const char* const kThreadWillExitNotification = "QKThreadWillExitNotification";

namespace {

std::atomic<uint64_t> gNextIdentifier{1};

// Trivially destructible, so still readable while the thread's key destructors run.
thread_local Thread* tCurrent = nullptr;
// Set once the exit work is done, so that current() does not install a second object and run the
// exit again.
thread_local bool tExited = false;

std::mutex& mainMutex() {
    // Never freed, so it stays usable for threads that run during process exit.
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<Thread>& mainRef() {
    static auto* ref = new std::shared_ptr<Thread>;
    return *ref;
}

void rememberMain(const std::shared_ptr<Thread>& thread) {
    std::lock_guard<std::mutex> guard(mainMutex());
    // The first thread remembered stays the main one.
    if (!mainRef()) mainRef() = thread;
}

// Must be called from a catch handler: the bare throw raises the current exception again to sort
// it by type, and without one the process would end.
void logException(const char* where, const Thread& thread) {
    try {
        throw;
    } catch (const Exception& e) {
        systemLog(format("Uncaught exception %@ %s %@", e.description(), where, thread));
    } catch (const std::exception& e) {
        systemLog(format("Uncaught exception %s %s %@", e.what(), where, thread));
    } catch (...) {
        systemLog(format("Uncaught exception %s %@", where, thread));
    }
}

}  // namespace

struct Thread::Private {
    static pthread_key_t key() {
        static pthread_key_t k = [] {
            pthread_key_t made;
            pthread_key_create(&made, &Private::keyDestructor);
            return made;
        }();
        return k;
    }

    static std::shared_ptr<Thread> make() { return std::shared_ptr<Thread>(new Thread()); }

    // Makes thread the calling thread's object for the rest of its life.
    static void install(const std::shared_ptr<Thread>& thread) {
        tCurrent = thread.get();
        // The key stores a heap copy of the reference, which keeps the object alive until
        // keyDestructor() deletes it.
        pthread_setspecific(key(), new std::shared_ptr<Thread>(thread));
    }

    static void exitCurrent() {
        auto* holder = static_cast<std::shared_ptr<Thread>*>(pthread_getspecific(key()));
        if (!holder) return;
        // Cleared first, so that the pthread library does not run the destructor a second time
        // when the thread ends.
        pthread_setspecific(key(), nullptr);
        keyDestructor(holder);
    }

    static void keyDestructor(void* value) {
        auto* holder = static_cast<std::shared_ptr<Thread>*>(value);
        runExit(**holder);
        tCurrent = nullptr;
        tExited = true;
        delete holder;
    }

    static void runExit(Thread& thread) {
        auto self = std::static_pointer_cast<Thread>(thread.shared_from_this());
        // Repeats until no hooks are left, because a hook may add another. They are swapped out so
        // that they run without the lock.
        for (;;) {
            std::vector<std::function<void()>> hooks;
            {
                std::lock_guard<std::mutex> guard(thread.mutex_);
                hooks.swap(thread.hooks_);
            }
            if (hooks.empty()) break;
            for (auto& hook : hooks) {
                try {
                    hook();
                } catch (...) {
                    logException("in a will-exit hook of", thread);
                }
            }
        }
        try {
            NotificationCenter::defaultCenter().post(kThreadWillExitNotification, self);
        } catch (...) {
            logException("in the will-exit notification of", thread);
        }
        std::shared_ptr<RunLoop> runLoop;
        {
            std::lock_guard<std::mutex> guard(thread.mutex_);
            runLoop = thread.runLoop_;
        }
        // Comes after the hooks and the notification, which may still use the run loop.
        if (runLoop) runLoop->threadWillExit();
        thread.finished_.store(true, std::memory_order_release);
    }
};

Thread::Thread() : identifier_(gNextIdentifier.fetch_add(1)) {}

Thread::~Thread() = default;

std::shared_ptr<Thread> Thread::current() {
    if (tCurrent) return std::static_pointer_cast<Thread>(tCurrent->shared_from_this());
    auto thread = Private::make();
    thread->nativeId_ = std::this_thread::get_id();
    // Asked again after this thread's exit ran (a late destructor): a loose object.
    if (tExited) return thread;
    Private::install(thread);
    rememberMain(thread);
    return thread;
}

std::shared_ptr<Thread> Thread::mainThread() {
    {
        std::lock_guard<std::mutex> guard(mainMutex());
        if (mainRef()) return mainRef();
    }
    current();
    std::lock_guard<std::mutex> guard(mainMutex());
    return mainRef();
}

bool Thread::isMainThread() { return mainThread()->isCurrent(); }

std::shared_ptr<Thread> Thread::detachNew(std::function<void()> body, std::string name) {
    current();  // the creating thread becomes the main thread when it is the first to ask
    auto thread = Private::make();
    thread->name_ = std::move(name);
    // Holds the new thread back until nativeId_ is set; otherwise its body could ask for a run
    // loop with the wrong thread id.
    auto go = std::make_shared<std::promise<void>>();
    std::shared_future<void> started = go->get_future().share();
    try {
        std::thread native([thread, body = std::move(body), started]() mutable {
            started.wait();  // the creator has finished setting the object up
            Private::install(thread);
            try {
                body();
            } catch (...) {
                logException("in thread", *thread);
            }
            body = nullptr;  // what the body captured goes before the thread counts as exited
            Private::exitCurrent();
        });
        thread->nativeId_ = native.get_id();
        native.detach();
    } catch (const std::system_error& e) {
        // No thread was started, so nothing waits for the promise and the caller gets null.
        systemLog(format("Can't start a thread: %s", e.what()), LogPriority::Error);
        return nullptr;
    }
    go->set_value();
    return thread;
}

// Compares with the thread-local pointer and so does not create an object for a thread that has
// none.
bool Thread::isCurrent() const { return tCurrent == this; }

std::string Thread::name() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return name_;
}

void Thread::setName(std::string name) {
    std::lock_guard<std::mutex> guard(mutex_);
    name_ = std::move(name);
}

void Thread::addWillExitHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    hooks_.push_back(std::move(hook));
}

std::shared_ptr<RunLoop> Thread::runLoop() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!runLoop_) {
        runLoop_ = std::shared_ptr<RunLoop>(new RunLoop());
        // The first caller may be another thread, so the id of the thread this object stands for
        // replaces the caller's.
        runLoop_->threadId_ = nativeId_;
    }
    return runLoop_;
}

std::string Thread::description() const {
    std::string name = this->name();
    return format("<Thread: %p>{number = %llu, name = %s}", static_cast<const void*>(this),
                  static_cast<unsigned long long>(identifier_), name.empty() ? "(null)" : name.c_str());
}

}  // namespace qk
