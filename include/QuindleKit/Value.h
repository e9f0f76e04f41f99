// The library's dynamic value: what dictionaries, property lists, XML-RPC documents and
// notification user infos hold. Value semantics; containers are shared until written to.
#pragma once

#include <concepts>
#include <functional>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "QuindleKit/Data.h"
#include "QuindleKit/Date.h"
#include "QuindleKit/Export.h"
#include "QuindleKit/Object.h"
#include "QuindleKit/StringHash.h"

namespace qk {

class Value;
class Dictionary;
using Array = std::vector<Value>;

class QK_EXPORT Value {
public:
    enum class Kind { Null, Bool, Int32, Int64, Double, String, Data, Date, Array, Dictionary, Object };

    Value() = default;  // Null
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    // Signed integers of up to 32 bits keep the 32-bit kind; wider or unsigned 32-bit ones are 64-bit.
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Value(T n) {
        if constexpr (std::is_signed_v<T> && sizeof(T) <= 4)
            v_ = static_cast<int32_t>(n);
        else
            v_ = static_cast<int64_t>(n);
    }
    template <std::floating_point T>
    Value(T d) : v_(static_cast<double>(d)) {}
    Value(const char* s) : v_(std::string(s ? s : "")) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(qk::Data d);
    Value(DataRef d);
    Value(qk::Date d) : v_(d) {}
    Value(qk::Array a);
    Value(qk::Dictionary d);
    Value(ObjectRef o);
    template <class T>
        requires std::derived_from<T, qk::Object> && (!std::derived_from<T, qk::Data>)
    Value(std::shared_ptr<T> o) : Value(std::static_pointer_cast<qk::Object>(std::move(o))) {}

    static Value int32(int32_t n) { return Value(n); }
    static Value int64(int64_t n) { return Value(n); }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isNumber() const { return kind() == Kind::Int32 || kind() == Kind::Int64 || kind() == Kind::Double; }
    bool isInteger() const { return kind() == Kind::Int32 || kind() == Kind::Int64; }
    bool isString() const { return kind() == Kind::String; }
    bool isData() const { return kind() == Kind::Data; }
    bool isDate() const { return kind() == Kind::Date; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }
    bool isObject() const { return kind() == Kind::Object; }

    // Checked access: the pointer is null when the value holds another kind.
    const bool* boolIf() const { return std::get_if<bool>(&v_); }
    const std::string* stringIf() const { return std::get_if<std::string>(&v_); }
    const qk::Data* dataIf() const;
    const qk::Date* dateIf() const { return std::get_if<qk::Date>(&v_); }
    const qk::Array* arrayIf() const;
    const qk::Dictionary* dictionaryIf() const;
    qk::Array* mutableArrayIf();
    qk::Dictionary* mutableDictionaryIf();
    ObjectRef objectIf() const;
    template <class T>
    std::shared_ptr<T> objectAs() const { return std::dynamic_pointer_cast<T>(objectIf()); }
    DataRef dataRef() const;

    // Numbers of any kind, converted; nullopt for anything else (bool is not a number).
    std::optional<int64_t> integerIf() const;
    std::optional<double> doubleIf() const;

    // Unchecked access: throws InvalidArgumentException when the kind differs.
    bool asBool() const;
    int32_t asInt32() const;
    int64_t asInt64() const;
    double asDouble() const;
    const std::string& asString() const;
    const qk::Data& asData() const;
    qk::Date asDate() const;
    const qk::Array& asArray() const;
    const qk::Dictionary& asDictionary() const;
    qk::Array& asMutableArray();
    qk::Dictionary& asMutableDictionary();

    // The old-style property-list text that "%@" shows: strings bare when they are plain
    // words, quoted and escaped otherwise; {key = value; } and (a, b).
    std::string description() const;
    static const char* kindName(Kind kind);

    bool operator==(const Value& other) const;

private:
    // Containers and data are held through shared pointers and copied on first write.
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, DataRef, qk::Date,
                 std::shared_ptr<qk::Array>, std::shared_ptr<qk::Dictionary>, ObjectRef>
        v_;
};

// A string-keyed dictionary that keeps its keys in insertion order, so that every walk is
// deterministic. Setting an existing key replaces its value in place.
class QK_EXPORT Dictionary {
public:
    using Entry = std::pair<std::string, Value>;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // The key's place in the order (what begin() walks), size() when absent.
    size_t position(std::string_view key) const;
    // The value, or Null when absent (use find() where absent and Null differ).
    Value get(std::string_view key) const;
    const std::string* stringFor(std::string_view key) const;
    const Dictionary* dictionaryFor(std::string_view key) const;
    const Array* arrayFor(std::string_view key) const;

    void set(std::string key, Value value);
    Value& operator[](const std::string& key);
    bool remove(std::string_view key);
    // Removes every entry the test answers true for, in one pass; the number removed.
    size_t removeIf(const std::function<bool(const std::string& key, const Value& value)>& test);
    void clear();

    std::vector<std::string> keys() const;
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    bool operator==(const Dictionary& other) const;  // same entries, order ignored
    std::string description() const;

    Dictionary(const Dictionary& other);
    Dictionary& operator=(const Dictionary& other);
    Dictionary(Dictionary&&) noexcept = default;
    Dictionary& operator=(Dictionary&&) noexcept = default;
    ~Dictionary() = default;

private:
    using Index = StringMap<size_t>;  // looked up by a string view without making a string
    // Most dictionaries are small (a member's information, a notification's user info): they
    // are searched in order, which is faster than hashing at that size and keeps no index.
    // Larger ones keep one, made by the writing calls only, so reads from several threads at
    // once never build anything.
    static constexpr size_t kIndexedFrom = 16;

    void reindex();
    std::vector<Entry> entries_;
    std::unique_ptr<Index> index_;
};

// A string as old-style property-list text writes it: bare when it is a plain word, else
// quoted with escapes. Descriptions and the text-form writer share it.
QK_EXPORT std::string oldStyleTextQuoted(std::string_view text);

}  // namespace qk
