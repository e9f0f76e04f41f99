#include <gtest/gtest.h>

#include "platform/Format.h"
#include "platform/Value.h"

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

TEST(Format, ObjectsAndNull) {
    std::shared_ptr<qk::Object> none;
    EXPECT_EQ(qk::format("a %@ b", none), "a (null) b");
    EXPECT_EQ(qk::format("%@", Value("text")), "text");
    EXPECT_EQ(qk::format("%d|%i|%u|%x|%lld|%llu", -3, 4, 5u, 255, -6LL, 7ULL), "-3|4|5|ff|-6|7");
    EXPECT_EQ(qk::format("%.*s|%1.f|%.8g|%g", 3, "abcdef", 2.4, 1.0 / 3, 0.5), "abc|2|0.33333333|0.5");
    EXPECT_EQ(qk::format("100%%"), "100%");
}
