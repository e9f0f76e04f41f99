// Runs a test body on a new thread of its own, so it starts with an empty run loop.
#pragma once

#include <gtest/gtest.h>

#include <future>

#include "platform/Thread.h"

namespace qk::test {

template <class F>
void onFreshThread(F body) {
    std::promise<void> done;
    auto thread = Thread::detachNew([&] {
        body();
        done.set_value();
    });
    ASSERT_NE(thread, nullptr);
    done.get_future().wait();
}

}  // namespace qk::test
