#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/ThreadSafeMutableDictionary.h"
#include "support/Watchdog.h"

TEST(ThreadSafeMutableDictionary, NilValuesAndKeysChangeNothing) {
    auto d = ZV_ThreadSafeMutableDictionary::initWithCapacity(10);
    d->setObject(qk::Value("v"), std::string("k"));
    d->setObject(std::nullopt, std::string("k2"));
    d->setObject(qk::Value("v"), std::nullopt);
    d->removeObjectForKey(std::nullopt);
    EXPECT_EQ(d->count(), 1u);
    EXPECT_EQ(d->objectForKey(std::string("k")), qk::Value("v"));
    EXPECT_FALSE(d->objectForKey(std::nullopt));
    EXPECT_FALSE(d->objectForKey(std::string("absent")));
    // A Null value is a value, not a removal.
    d->setObject(qk::Value(), std::string("null"));
    EXPECT_EQ(d->objectForKey(std::string("null")), qk::Value());
    EXPECT_EQ(d->keyEnumerator(), (std::vector<std::string>{"k", "null"}));
}

TEST(ThreadSafeMutableDictionary, SetValueWithNilRemoves) {
    ZV_ThreadSafeMutableDictionary d(2);
    d.setValue(qk::Value(1), std::string("a"));
    d.setValue(qk::Value(2), std::string("b"));
    d.setValue(qk::Value(3), std::string("a"));
    EXPECT_EQ(d.objectForKey(std::string("a")), qk::Value(3));
    d.setValue(std::nullopt, std::string("a"));
    EXPECT_FALSE(d.objectForKey(std::string("a")));
    EXPECT_EQ(d.dictionary(), (qk::Dictionary{{"b", 2}}));
    EXPECT_EQ(d.description(), "{b = 2; }");
}

TEST(ThreadSafeMutableDictionary, ValueOutlivesRemovalAndKeysAreASnapshot) {
    ZV_ThreadSafeMutableDictionary d;
    auto object = std::make_shared<qk::Object>();
    std::weak_ptr<qk::Object> watch = object;
    d.setObject(qk::Value(object), std::string("o"));
    d.setObject(qk::Value(1), std::string("x"));
    object.reset();
    auto read = d.objectForKey(std::string("o"));
    auto keys = d.keyEnumerator();
    std::thread([&] {
        d.removeObjectForKey(std::string("o"));
        d.removeObjectForKey(std::string("x"));
    }).join();
    EXPECT_EQ(d.count(), 0u);
    ASSERT_TRUE(read);
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(read->objectIf(), watch.lock());
    EXPECT_EQ(keys, (std::vector<std::string>{"o", "x"}));
    read.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(ThreadSafeMutableDictionary, ConcurrentAccessStress) {
    qk::test::Watchdog watchdog(120, "ConcurrentAccessStress");
    ZV_ThreadSafeMutableDictionary d(10);
    constexpr int kThreads = 8, kRounds = 4000;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                std::string key = "k" + std::to_string(i % 16);
                switch ((i + t) % 5) {
                    case 0: d.setObject(qk::Value(qk::Array{i, key}), key); break;
                    case 1: d.removeObjectForKey(key); break;
                    case 2: {
                        auto v = d.objectForKey(key);
                        // A value read is whole: an array whose second element is its key.
                        if (v && (!v->isArray() || v->asArray().size() != 2 || v->asArray()[1] != qk::Value(key)))
                            ++bad;
                        break;
                    }
                    case 3:
                        for (const auto& k : d.keyEnumerator())
                            if (k.empty() || k[0] != 'k') ++bad;
                        break;
                    default:
                        if (d.count() > 16) ++bad;
                        d.setValue(i % 2 ? std::optional<qk::Value>() : qk::Value(qk::Array{-i, key}), key);
                        break;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_LE(d.count(), 16u);
}
