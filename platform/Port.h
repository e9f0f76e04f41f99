// A message port: FIFO messages of one component each, sent from any thread and handed to
// a handler on the thread of the run loop the port is scheduled in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QuindleKit/Data.h"
#include "QuindleKit/Date.h"
#include "QuindleKit/Object.h"
#include "QuindleKit/RunLoop.h"

namespace qk {

// One component: bytes, or a pointer-sized value with the function that frees what it
// stands for. A message that is dropped (invalid port, time-out, invalidation, handled)
// frees its value unless the handler took it.
class PortMessage {
public:
    explicit PortMessage(DataRef bytes) : bytes_(std::move(bytes)) {}
    explicit PortMessage(uintptr_t value, std::function<void(uintptr_t)> release = {})
        : hasValue_(true), value_(value), release_(std::move(release)) {}
    PortMessage(PortMessage&& other) noexcept;
    PortMessage& operator=(PortMessage&& other) noexcept;
    PortMessage(const PortMessage&) = delete;
    PortMessage& operator=(const PortMessage&) = delete;
    ~PortMessage();

    size_t componentCount() const { return 1; }
    bool holdsValue() const { return hasValue_; }
    const DataRef& bytes() const { return bytes_; }
    uintptr_t value() const { return value_; }
    // The caller owns what the value stands for; the release function will not run.
    uintptr_t takeValue();

private:
    void reset();

    DataRef bytes_;
    bool hasValue_ = false;
    uintptr_t value_ = 0;
    std::function<void(uintptr_t)> release_;
};

class Port : public Object {
public:
    using Handler = std::function<void(Port& port, PortMessage& message)>;
    static constexpr size_t kDefaultQueueLimit = 4096;

    // queueLimit: how many messages may wait before send() blocks.
    static std::shared_ptr<Port> create(size_t queueLimit = kDefaultQueueLimit);

    // Called on the run loop's thread, one message per handled source.
    void setHandler(Handler handler);
    // A port is scheduled in one run loop (in any of its modes, kCommonModes included).
    void scheduleInRunLoop(const std::shared_ptr<RunLoop>& runLoop, const std::string& mode);
    void removeFromRunLoop(const std::shared_ptr<RunLoop>& runLoop, const std::string& mode);

    // Queues the message, waiting while the queue is full. false (message freed) when the
    // port is or becomes invalid, or the date passes first. Any thread.
    bool send(PortMessage message, Date beforeDate);
    bool send(PortMessage message);  // waits as long as needed
    // Drops and frees the pending messages; later sends fail. Any thread; idempotent.
    void invalidate();
    bool isValid() const;
    size_t pendingMessageCount() const;

    std::string className() const override { return "Port"; }

    explicit Port(size_t queueLimit);
    ~Port() override;

private:
    bool sendUntil(PortMessage message, std::chrono::steady_clock::time_point deadline, bool forever);
    void handleOne();

    const size_t queueLimit_;
    mutable std::mutex mutex_;
    std::condition_variable spaceAvailable_;
    std::deque<PortMessage> queue_;
    bool valid_ = true;
    Handler handler_;
    std::shared_ptr<RunLoopSource> source_;
};

using PortRef = std::shared_ptr<Port>;

}  // namespace qk
