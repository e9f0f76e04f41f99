#include <gtest/gtest.h>

#include "platform/Exception.h"
#include "platform/Format.h"
#include "QuindleKit/Value.h"

using qk::Value;

TEST(Value, NumbersKeepTheirStorageKind) {
    EXPECT_EQ(Value(int32_t{7}).kind(), Value::Kind::Int32);
    EXPECT_EQ(Value(int64_t{7}).kind(), Value::Kind::Int64);
    EXPECT_EQ(Value(7u).kind(), Value::Kind::Int64);
    EXPECT_EQ(Value(7.0).kind(), Value::Kind::Double);
    EXPECT_EQ(Value(true).kind(), Value::Kind::Bool);
    EXPECT_FALSE(Value(true).isNumber());
    EXPECT_FALSE(Value(true).integerIf().has_value());
}

TEST(Value, DictionaryKeepsInsertionOrderAndCopiesOnWrite) {
    qk::Dictionary d{{"b", 1}, {"a", "x"}};
    d.set("c", 2.5);
    d.set("b", 3);
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c"}));
    Value shared(d);
    Value copy = shared;
    copy.asMutableDictionary().set("z", Value());
    EXPECT_EQ(shared.asDictionary().size(), 3u);
    EXPECT_EQ(copy.asDictionary().size(), 4u);
    EXPECT_TRUE(d.remove("a"));
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(d.get("c"), Value(2.5));
}

// Small dictionaries are searched in order, large ones through an index: every size on both
// sides of the change answers the same, through sets, replacements, removals and copies.
TEST(Value, DictionariesOfEverySizeFindTheirKeysInOrder) {
    for (size_t count : {0u, 1u, 15u, 16u, 17u, 40u}) {
        SCOPED_TRACE(count);
        qk::Dictionary d;
        std::vector<std::string> order;
        for (size_t i = 0; i < count; ++i) {
            const std::string key = "key" + std::to_string(i * 7 % 41);
            d.set(key, static_cast<int32_t>(i));
            order.push_back(key);
        }
        EXPECT_EQ(d.keys(), order);
        for (size_t i = 0; i < count; ++i) {
            ASSERT_NE(d.find(order[i]), nullptr);
            EXPECT_EQ(d.get(order[i]), Value(static_cast<int32_t>(i)));
        }
        EXPECT_EQ(d.find("absent"), nullptr);
        if (count == 0) continue;
        d.set(order.front(), "replaced");  // in place, order kept
        EXPECT_EQ(d.keys(), order);
        EXPECT_EQ(d.get(order.front()), Value("replaced"));
        qk::Dictionary copy = d;
        ASSERT_TRUE(d.remove(order.front()));  // the copy is its own
        EXPECT_EQ(d.find(order.front()), nullptr);
        EXPECT_EQ(copy.get(order.front()), Value("replaced"));
        for (size_t i = 1; i < count; ++i) EXPECT_EQ(d.get(order[i]), Value(static_cast<int32_t>(i)));
        EXPECT_EQ(d.size(), count - 1);
        copy = d;
        EXPECT_TRUE(copy == d);
        copy["new"] = 1;
        EXPECT_EQ(copy.keys().back(), "new");
        EXPECT_EQ(d.find("new"), nullptr);
    }
}

// Removing by a test keeps the others in order and findable, below and above the size at which
// a dictionary keeps an index.
TEST(Value, RemoveIfKeepsTheRestInOrderAndFindable) {
    for (size_t count : {5u, 16u, 40u}) {
        SCOPED_TRACE(count);
        qk::Dictionary d;
        for (size_t i = 0; i < count; ++i) d.set("key" + std::to_string(i), static_cast<int32_t>(i));
        const size_t removed = d.removeIf([](const std::string&, const Value& v) { return v.asInt32() % 3 == 0; });
        EXPECT_EQ(removed, (count + 2) / 3);
        std::vector<std::string> expected;
        for (size_t i = 0; i < count; ++i)
            if (i % 3 != 0) expected.push_back("key" + std::to_string(i));
        EXPECT_EQ(d.keys(), expected);
        for (const auto& key : expected) EXPECT_NE(d.find(key), nullptr) << key;
        EXPECT_EQ(d.find("key0"), nullptr);
        EXPECT_EQ(d.removeIf([](const std::string&, const Value&) { return false; }), 0u);
    }
}

TEST(Format, ObjectsAndNull) {
    std::shared_ptr<qk::Object> none;
    EXPECT_EQ(qk::format("a %@ b", none), "a (null) b");
    EXPECT_EQ(qk::format("%@", Value("text")), "text");
    EXPECT_EQ(qk::format("%d|%i|%u|%x|%lld|%llu", -3, 4, 5u, 255, -6LL, 7ULL), "-3|4|5|ff|-6|7");
    EXPECT_EQ(qk::format("%.*s|%1.f|%.8g|%g", 3, "abcdef", 2.4, 1.0 / 3, 0.5), "abc|2|0.33333333|0.5");
    EXPECT_EQ(qk::format("100%%"), "100%");
}

TEST(Value, KindsAndCheckedAccess) {
    struct Case {
        Value value;
        Value::Kind kind;
        bool number;
    };
    const Case cases[] = {
        {Value(), Value::Kind::Null, false},
        {Value(false), Value::Kind::Bool, false},
        {Value(int16_t{-2}), Value::Kind::Int32, true},
        {Value(int64_t{1} << 40), Value::Kind::Int64, true},
        {Value(0.25f), Value::Kind::Double, true},
        {Value("s"), Value::Kind::String, false},
        {Value(qk::Data::fromString("ab")), Value::Kind::Data, false},
        {Value(qk::Date(5)), Value::Kind::Date, false},
        {Value(qk::Array{1, "a"}), Value::Kind::Array, false},
        {Value(qk::Dictionary{{"k", 1}}), Value::Kind::Dictionary, false},
        {Value(std::make_shared<qk::Object>()), Value::Kind::Object, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Value::kindName(c.kind));
        EXPECT_EQ(c.value.kind(), c.kind);
        EXPECT_EQ(c.value.isNumber(), c.number);
        EXPECT_EQ(c.value.integerIf().has_value(), c.number);
        EXPECT_EQ(c.value, c.value);
        if (c.kind != Value::Kind::String) {
            EXPECT_THROW(c.value.asString(), qk::InvalidArgumentException);
        }
    }
    // A null data or object pointer is the Null value, not an empty one.
    EXPECT_TRUE(Value(qk::DataRef()).isNull());
    EXPECT_TRUE(Value(qk::ObjectRef()).isNull());
    // Same number in different storage kinds is a different value.
    EXPECT_FALSE(Value(int32_t{1}) == Value(int64_t{1}));
    EXPECT_EQ(Value(2.9).asInt32(), 2);
}

TEST(Value, Descriptions) {
    EXPECT_EQ(Value("plain").description(), "plain");
    EXPECT_EQ(Value("two words").description(), "\"two words\"");
    EXPECT_EQ(Value("q\"\n").description(), "\"q\\\"\\n\"");
    EXPECT_EQ(Value(qk::Array{}).description(), "()");
    EXPECT_EQ(Value(qk::Array{1, "b c"}).description(), "(1, \"b c\")");
    EXPECT_EQ(Value(qk::Dictionary{{"a", 1}, {"b", qk::Dictionary{}}}).description(), "{a = 1; b = {}; }");
    EXPECT_EQ(Value(qk::Data::fromString("\x01\x02\x03\x04\x05")).description(), "<01020304 05>");
    EXPECT_EQ(Value(qk::Date(0)).description(), "\"2001-01-01 00:00:00 +0000\"");
}
