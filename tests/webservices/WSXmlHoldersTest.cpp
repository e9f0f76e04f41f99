/*
 * Covers ownership in the value holders and in the reference-counted handles. A holder shares the
 * container it is given until the first write, then works on a copy of its own; empty holders read
 * from one shared empty container. The tests prove this by comparing addresses and use counts, not
 * just contents. The handle test follows a small class from type registration through creation and
 * sharing to its last release.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/Exception.h"
#include "webservices/WSHolders.h"
#include "webservices/WSOpaque.h"

namespace {

TEST(WSXmlHolders, DictionaryHandedInIsNeverChanged) {
    auto given = std::make_shared<const qk::Dictionary>(qk::Dictionary{{"a", qk::Value(1)}});
    // A weak pointer watches the count without adding to it: 2 stands for given and the holder.
    const std::weak_ptr<const qk::Dictionary> watch = given;
    QD_AutoDict holder(given);
    EXPECT_EQ(&holder.getImmutableDict(), given.get());
    EXPECT_EQ(watch.use_count(), 2);
    // The first write copies the dictionary and drops the holder's share, so the count returns to
    // 1 and given keeps its single entry.
    holder.addValue("b", qk::Value(2));
    EXPECT_NE(&holder.getImmutableDict(), given.get());
    EXPECT_EQ(watch.use_count(), 1);  // let go of
    EXPECT_EQ(given->size(), 1u);
    EXPECT_EQ(holder.getCount(), 2u);
    EXPECT_EQ(*holder.getValue("a"), qk::Value(1));

    QD_AutoDict copy(holder);
    // Writing to a copied holder must leave the original holder alone.
    copy.addValue("c", qk::Value(3));
    EXPECT_EQ(holder.getCount(), 2u);
    EXPECT_EQ(copy.getCount(), 3u);
}

TEST(WSXmlHolders, AbsentValuesAreIgnoredNullObjectsKept) {
    auto given = std::make_shared<const qk::Dictionary>();
    QD_AutoDict holder(given);
    // An absent value is ignored before any copy is made, while a null qk::Value is a real entry
    // and is stored.
    holder.addValue("k", std::nullopt);
    EXPECT_EQ(&holder.getImmutableDict(), given.get());  // no dictionary made
    holder.addValue("n", qk::Value());
    ASSERT_TRUE(holder.getValue("n"));
    EXPECT_TRUE(holder.getValue("n")->isNull());

    QD_AutoDict empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(&empty.getImmutableDict(), &QD_AutoDict::sEmptyDictionary());
    // getRef hands out something that can be changed, so it must not be the shared empty
    // dictionary, or one holder's write would show up in others.
    EXPECT_NE(&empty.getRef(), &QD_AutoDict::sEmptyDictionary());
    EXPECT_TRUE(QD_AutoDict::sEmptyDictionary().empty());

    // A null container pointer counts as empty.
    QD_AutoArray array(std::shared_ptr<const qk::Array>(nullptr));
    array.appendValue(std::nullopt);
    EXPECT_EQ(&array.getImmutableArray(), &QD_AutoArray::sEmptyArray());
    array.appendValue(qk::Value("x"));
    EXPECT_EQ(array.getCount(), 1u);
    EXPECT_TRUE(QD_AutoArray::sEmptyArray().empty());
}

TEST(WSXmlHolders, IteratorsWalkASnapshot) {
    QD_AutoDict holder(qk::Dictionary{{"z", qk::Value(1)}, {"a", qk::Value(2)}});
    QD_DictIterator it(holder);
    // The iterator took its entries when it was built, so "m" is not walked. Order is that of
    // insertion: z comes before a.
    holder.addValue("m", qk::Value(3));
    std::string walked;
    for (; it.index < it.count; ++it.index) walked += it.key() + "=" + it.value().description() + ";";
    EXPECT_EQ(walked, "z=1;a=2;");
    // The cast gives the null a type so that the pointer constructor is chosen; the walk then has
    // zero steps.
    QD_ArrayIterator none(static_cast<const qk::Array*>(nullptr));
    EXPECT_EQ(none.count, 0u);
}

TEST(WSXmlHolders, BuildersScalarsAndKeys) {
    const qk::Dictionary base{{"x", qk::Value(0)}};
    // One entry from base and two pairs make 3. A last key without a value is dropped.
    const qk::Dictionary built = QD_cfTypeCreateDictionary(&base, "a", 1, "b", "two", "dangling");
    EXPECT_EQ(built.size(), 3u);
    EXPECT_FALSE(built.contains("dangling"));
    // A null argument ends the list, so "b" is never added. The array builder below stops the same
    // way, after two values.
    const qk::Dictionary stopped = QD_cfTypeCreateDictionary(nullptr, "a", 1, nullptr, "b", 2);
    EXPECT_EQ(stopped.size(), 1u);
    const qk::Array array = QD_cfTypeCreateArray(nullptr, 1, "x", nullptr, 3);
    EXPECT_EQ(array.size(), 2u);

    EXPECT_EQ(QD_AutoScalar(qk::Value(7.0)).toInt(), 7);
    // toInt returns 0 for a number it cannot represent exactly: one with a fraction, or one too
    // large for an int. Strings are not parsed either.
    EXPECT_EQ(QD_AutoScalar(qk::Value(7.5)).toInt(), 0);
    EXPECT_EQ(QD_AutoScalar(qk::Value(int64_t(1) << 40)).toInt(), 0);
    EXPECT_EQ(QD_AutoScalar(qk::Value("7")).toDouble(), 0);
    EXPECT_EQ(QD_AutoScalar(2.5f).toFloat(), 2.5f);

    QD_AutoString s;
    EXPECT_TRUE(s.isEmpty());
    s.append("%d", 1);
    s.append("-%@", std::string("x"));
    EXPECT_EQ(s.getRef(), "1-x");
    EXPECT_TRUE(QD_AutoURL("http://h/p").getRef());
    EXPECT_TRUE(QD_AutoURL(QD_AutoString()).isEmpty());

    EXPECT_EQ(internedInt(11), qk::Value(int32_t(11)));
    // 11 is the highest interned number; asking beyond it throws instead of making a new value.
    EXPECT_THROW(internedInt(12), qk::InvalidArgumentException);
    EXPECT_TRUE(QD_copyDictionaryKeys(qk::Dictionary()).empty());
    EXPECT_EQ(QD_copyDictionaryKeys(qk::Dictionary{{"b", 1}, {"a", 2}}), (qk::Array{qk::Value("b"), qk::Value("a")}));

    EXPECT_FALSE(QD_isValidKey("/WSRecordParamOrder"));
    EXPECT_FALSE(QD_isValidKey(""));
    EXPECT_TRUE(QD_isValidKey("name"));
    // The second argument is the pattern. "*" and the empty pattern match, the latter even an
    // absent value, but an absent pattern does not match "v". Letter case is ignored.
    EXPECT_TRUE(QD_wildcardMatches(std::string_view("v"), std::string_view("*")));
    EXPECT_TRUE(QD_wildcardMatches(std::nullopt, std::string_view("")));
    EXPECT_FALSE(QD_wildcardMatches(std::string_view("v"), std::nullopt));
    EXPECT_TRUE(QD_wildcardMatches(std::string_view("Int"), std::string_view("iNT")));
    EXPECT_FALSE(QD_wildcardMatches(std::string_view("int"), std::string_view("long")));
}

// A handle stands for one working object: the last release destroys both and clears the
// object's back pointer first.
class WSXmlTestHandle : public QD_CPlusKXObject {
public:
    // The back pointer does not own the handle. The destroyed flag lives outside the object so
    // that it can still be read afterwards.
    struct Worker {
        QD_CPlusKXObject* handle = nullptr;
        bool* destroyed = nullptr;
        ~Worker() { *destroyed = true; }
    };
    explicit WSXmlTestHandle(bool* destroyed) : object(std::make_unique<Worker>()) {
        object->destroyed = destroyed;
        object->handle = this;
    }
    ~WSXmlTestHandle() override {
        // The destructor body runs before the object member is destroyed, so the worker never sees
        // a pointer to a dead handle during its own destruction.
        if (object) object->handle = nullptr;
    }
    static QD_KXRuntimeTypeID typeID() {
        // The static slot keeps the registered ID, so later calls return the same one. The class
        // record is static as well, to stay valid after this function returns.
        static std::atomic<QD_KXRuntimeTypeID> slot{0};
        static const QD_KXRuntimeClass cls{"WSXmlTestHandle", [](const QD_CPlusKXObject& h) {
                                               return "WSXmlTestHandle{" + std::to_string(h.retainCount()) + "}";
                                           }};
        return ensureTypeID(cls, slot);
    }
    std::unique_ptr<Worker> object;
};

TEST(WSXmlOpaque, HandlesRegisterOnceAndReleaseTheirObject) {
    const QD_KXRuntimeTypeID id = WSXmlTestHandle::typeID();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WSXmlTestHandle::typeID(), id);
    bool destroyed = false;
    {
        // adopt takes over the reference that create returns without adding another. The count is
        // therefore 1 here, 2 while second exists, and 1 again after its block.
        auto ref = QD_KXRef<WSXmlTestHandle>::adopt(QD_CPlusKXObject::create<WSXmlTestHandle>(id, &destroyed));
        EXPECT_EQ(ref->className(), "WSXmlTestHandle");
        EXPECT_EQ(ref->object->handle, ref.get());
        {
            const auto second = ref;
            EXPECT_EQ(ref->copyDebugDescription(), "WSXmlTestHandle{2}");
        }
        EXPECT_EQ(ref->retainCount(), 1);
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
}

}  // namespace
