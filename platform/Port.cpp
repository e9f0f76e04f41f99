/*
 * Moves messages from sending threads to a handler run by a run loop source. send() queues under
 * mutex_ and signals the source when the queue was empty; the source's callback runs handleOne(),
 * which takes one message and signals again while more wait. A full queue blocks senders on
 * spaceAvailable_ until a message is taken or the port becomes invalid. Release functions and the
 * handler run outside mutex_, so they may call back into the port.
 */
#include "platform/Port.h"

#include <algorithm>

#include "platform/Assert.h"

namespace qk {

PortMessage::PortMessage(PortMessage&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      hasValue_(other.hasValue_),
      value_(other.value_),
      release_(std::move(other.release_)) {
    // A moved-from std::function has an unspecified state, so the source is cleared by hand;
    // otherwise both messages could free the same value.
    other.hasValue_ = false;
    other.value_ = 0;
    other.release_ = nullptr;
}

PortMessage& PortMessage::operator=(PortMessage&& other) noexcept {
    if (this != &other) {
        // The value held so far is freed before it is overwritten. The self check above keeps a
        // self-move from freeing the value it should keep.
        reset();
        bytes_ = std::move(other.bytes_);
        hasValue_ = other.hasValue_;
        value_ = other.value_;
        release_ = std::move(other.release_);
        other.hasValue_ = false;
        other.value_ = 0;
        other.release_ = nullptr;
    }
    return *this;
}

PortMessage::~PortMessage() { reset(); }

void PortMessage::reset() {
    if (hasValue_ && release_) {
        // release_ is emptied before the call, so a reset() reached from inside the release
        // function cannot run it twice.
        auto release = std::move(release_);
        release_ = nullptr;
        release(value_);
    }
    hasValue_ = false;
    value_ = 0;
    bytes_.reset();
}

uintptr_t PortMessage::takeValue() {
    // Only the release function is dropped: value() still reads the same value afterwards. A
    // message of bytes gives 0.
    release_ = nullptr;
    return value_;
}

// ---------------------------------------------------------------------------------------

Port::Port(size_t queueLimit) : queueLimit_(std::max<size_t>(queueLimit, 1)) {}

Port::~Port() {
    if (source_) source_->invalidate();
    // queue_ frees its messages as it goes
}

std::shared_ptr<Port> Port::create(size_t queueLimit) {
    auto port = std::make_shared<Port>(queueLimit);
    // The port owns the source and the source owns this callback, so a strong capture would form a
    // cycle and neither would be freed.
    std::weak_ptr<Port> weak = port;
    port->source_ = RunLoopSource::create([weak] {
        if (auto strong = weak.lock()) strong->handleOne();
    });
    return port;
}

void Port::setHandler(Handler handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    handler_ = std::move(handler);
}

void Port::scheduleInRunLoop(const std::shared_ptr<RunLoop>& runLoop, const std::string& mode) {
    QK_ASSERT(runLoop != nullptr);
    if (!isValid()) return;
    // shared_from_this() needs a port owned by a shared_ptr, as create() makes it.
    runLoop->registerPort(std::static_pointer_cast<Port>(shared_from_this()));
    runLoop->addSource(source_, mode);
}

void Port::removeFromRunLoop(const std::shared_ptr<RunLoop>& runLoop, const std::string& mode) {
    if (runLoop) runLoop->removeSource(source_, mode);
}

bool Port::send(PortMessage message, Date beforeDate) {
    double seconds = beforeDate.timeIntervalSinceNow();
    // Anything over 1e9 seconds (about 31 years) counts as no limit, so a far-off date cannot
    // overflow the clock's duration.
    if (seconds > 1e9) return sendUntil(std::move(message), {}, true);
    // A date already past leaves the deadline at now: the message is still queued if there is
    // room, else send() fails without waiting.
    auto deadline = std::chrono::steady_clock::now();
    if (seconds > 0)
        deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
    return sendUntil(std::move(message), deadline, false);
}

bool Port::send(PortMessage message) { return sendUntil(std::move(message), {}, true); }

bool Port::sendUntil(PortMessage message, std::chrono::steady_clock::time_point deadline, bool forever) {
    bool first = false;
    {
        std::unique_lock<std::mutex> guard(mutex_);
        // Invalidity also ends the wait, so invalidate() can wake blocked senders; the check after
        // the wait tells the two cases apart.
        auto room = [&] { return !valid_ || queue_.size() < queueLimit_; };
        if (forever)
            spaceAvailable_.wait(guard, room);
        else if (!spaceAvailable_.wait_until(guard, deadline, room))
            return false;  // the message is freed on the way out, outside the lock
        if (!valid_) return false;
        queue_.push_back(std::move(message));
        // Only the first message waiting signals; handling one signals again for the next.
        // A signal per message could come after its message was taken by an earlier
        // signal's perform, which would then find nothing and still count as handled.
        first = queue_.size() == 1;
    }
    if (first) source_->signal();
    return true;
}

void Port::handleOne() {
    // Declared first and so destroyed last: a value the handler did not take is freed after the
    // handler returns. With no handler set, the message is taken and freed all the same.
    std::optional<PortMessage> message;
    Handler handler;
    bool more;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!valid_ || queue_.empty()) return;
        message.emplace(std::move(queue_.front()));
        queue_.pop_front();
        more = !queue_.empty();
        // Copied under the lock, so setHandler() on another thread affects the next message and
        // not this one.
        handler = handler_;
    }
    spaceAvailable_.notify_all();
    if (more) source_->signal();  // one message per handled source keeps runs' counts honest
    auto self = std::static_pointer_cast<Port>(shared_from_this());
    if (handler) handler(*this, *message);
}

void Port::invalidate() {
    // Must outlive the locked block, so that release functions run without mutex_ held.
    std::deque<PortMessage> dropped;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!valid_) return;
        valid_ = false;
        dropped.swap(queue_);
    }
    spaceAvailable_.notify_all();
    source_->invalidate();
    // dropped frees the pending messages here, outside the lock
}

bool Port::isValid() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return valid_;
}

size_t Port::pendingMessageCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return queue_.size();
}

}  // namespace qk
