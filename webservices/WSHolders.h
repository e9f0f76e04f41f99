// Value holders of the web-services layer: dictionaries and arrays that are read as they were
// handed in and copied only when first written to, a nullable string, numbers read leniently,
// iterators with a snapshot of their keys, small builders and shared constants.
//
// Null, absent and empty differ: a holder's add of std::nullopt does nothing, while a
// qk::Value of kind Null (the null object) is stored like any other value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Format.h"
#include "QuindleKit/URL.h"
#include "QuindleKit/Value.h"

// A string formatted from a C format ("%@" takes an object).
template <class... Args>
std::string QD_cfCreateString(std::string_view fmt, const Args&... args) {
    return qk::format(fmt, args...);
}
template <class... Args>
std::string QD_wsCreateString(std::string_view fmt, const Args&... args) {
    return qk::format(fmt, args...);
}

// One number (or any value), read as the writers need it.
class QD_AutoScalar {
public:
    explicit QD_AutoScalar(qk::Value value) : value_(std::move(value)) {}
    explicit QD_AutoScalar(long n) : value_(static_cast<int32_t>(n)) {}  // a 32-bit integer
    explicit QD_AutoScalar(int n) : value_(n) {}
    explicit QD_AutoScalar(float f) : value_(static_cast<double>(f)) {}
    explicit QD_AutoScalar(double d) : value_(d) {}

    bool isEmpty() const { return false; }
    const qk::Value& getRef() const { return value_; }
    // The number as a 32-bit integer when it is one exactly (5.0 counts), else 0.
    int32_t toInt() const;
    float toFloat() const { return static_cast<float>(toDouble()); }
    // Any number as a double; 0 for anything else.
    double toDouble() const { return value_.doubleIf().value_or(0); }

private:
    qk::Value value_;
};

// A string or none.
class QD_AutoString {
public:
    QD_AutoString() = default;
    explicit QD_AutoString(std::optional<std::string> string) : string_(std::move(string)) {}
    template <class... Args>
    static QD_AutoString formatted(std::string_view fmt, const Args&... args) {
        return QD_AutoString(qk::format(fmt, args...));
    }

    bool isEmpty() const { return !string_; }
    const std::optional<std::string>& getRef() const { return string_; }
    void setString(std::optional<std::string> string) { string_ = std::move(string); }
    // The held string followed by the formatted text (the text alone when there was none).
    template <class... Args>
    void append(std::string_view fmt, const Args&... args) {
        appendText(qk::format(fmt, args...));
    }
    void appendText(std::string_view text);

private:
    std::optional<std::string> string_;
};

// A URL made from a string without a base URL; none when the string is not a URL.
class QD_AutoURL {
public:
    explicit QD_AutoURL(std::string_view string) : url_(qk::URL::URLWithString(string)) {}
    explicit QD_AutoURL(const QD_AutoString& string)
        : url_(string.getRef() ? qk::URL::URLWithString(*string.getRef()) : nullptr) {}

    bool isEmpty() const { return !url_; }
    const std::shared_ptr<qk::URL>& getRef() const { return url_; }

private:
    std::shared_ptr<qk::URL> url_;
};

// An array handed in (never changed) or one of the holder's own, made on the first write.
class QD_AutoArray {
public:
    QD_AutoArray() : mutable_(qk::Array()) {}
    explicit QD_AutoArray(qk::Array mutableArray) : mutable_(std::move(mutableArray)) {}
    // Read as it is; the holder copies it when first written to. Null allowed.
    explicit QD_AutoArray(std::shared_ptr<const qk::Array> immutableArray) : immutable_(std::move(immutableArray)) {}

    // The shared empty array, which stands for a missing one.
    static const qk::Array& sEmptyArray();

    // The holder's own array: a copy of the one handed in (which is then let go) or a new one.
    qk::Array& getMutableArray();
    qk::Array& getRef() { return getMutableArray(); }
    // The current array: the holder's own, else the one handed in, else the shared empty one.
    const qk::Array& getImmutableArray() const;
    size_t getCount() const { return getImmutableArray().size(); }
    bool isEmpty() const { return getCount() == 0; }
    // Appends the value; std::nullopt is ignored (no array is made for it).
    void appendValue(std::optional<qk::Value> value);

private:
    std::shared_ptr<const qk::Array> immutable_;
    std::optional<qk::Array> mutable_;
};

// A dictionary handed in (never changed) or one of the holder's own, made on the first write.
// Also the namespace scope of the XML helpers (prefix to namespace name).
class QD_AutoDict {
public:
    QD_AutoDict() = default;
    explicit QD_AutoDict(qk::Dictionary mutableDictionary) : mutable_(std::move(mutableDictionary)) {}
    // Read as it is; the holder copies it when first written to. Null allowed.
    explicit QD_AutoDict(std::shared_ptr<const qk::Dictionary> immutableDictionary)
        : immutable_(std::move(immutableDictionary)) {}
    // Takes the other holder's current dictionary as its own starting point; writes to either
    // holder never show in the other.
    QD_AutoDict(const QD_AutoDict& other);
    QD_AutoDict& operator=(const QD_AutoDict& other);
    QD_AutoDict(QD_AutoDict&&) noexcept = default;
    QD_AutoDict& operator=(QD_AutoDict&&) noexcept = default;

    // The shared empty dictionary, which stands for a missing one.
    static const qk::Dictionary& sEmptyDictionary();

    qk::Dictionary& getMutableDict();
    qk::Dictionary& getRef() { return getMutableDict(); }
    const qk::Dictionary& getImmutableDict() const;
    size_t getCount() const { return getImmutableDict().size(); }
    bool isEmpty() const { return getCount() == 0; }
    // The value under the key in the current dictionary, or null when absent.
    const qk::Value* getValue(std::string_view key) const { return getImmutableDict().find(key); }
    // Sets the value; std::nullopt is ignored (no dictionary is made for it).
    void addValue(std::string key, std::optional<qk::Value> value);
    // A copy of the current dictionary for the caller.
    qk::Dictionary copyDict() const { return getImmutableDict(); }

private:
    std::shared_ptr<const qk::Dictionary> immutable_;
    std::optional<qk::Dictionary> mutable_;
};

// Index-driven walk over an array (the array is kept for the walk).
struct QD_ArrayIterator {
    explicit QD_ArrayIterator(const qk::Array* array) : array(array ? *array : qk::Array()), count(this->array.size()) {}
    explicit QD_ArrayIterator(const QD_AutoArray& array) : QD_ArrayIterator(&array.getImmutableArray()) {}

    const qk::Value& value() const { return array[index]; }

    size_t index = 0;
    qk::Array array;
    size_t count;
};

// Index-driven walk over a dictionary with a snapshot of its keys, in the dictionary's order,
// taken when the walk starts.
struct QD_DictIterator {
    explicit QD_DictIterator(const qk::Dictionary* dictionary) { setup(dictionary); }
    explicit QD_DictIterator(const QD_AutoDict& dictionary) { setup(&dictionary.getImmutableDict()); }

    void setup(const qk::Dictionary* dictionary);
    const std::string& key() const { return keys[index]; }
    // The value under the current key (Null when it is gone).
    qk::Value value() const { return dictionary.get(keys[index]); }

    size_t index = 0;
    size_t count = 0;
    qk::Dictionary dictionary;
    std::vector<std::string> keys;
};

namespace QD_detail {
void addPairs(qk::Dictionary& dictionary, std::vector<qk::Value>& keysAndValues);
void addValues(qk::Array& array, std::vector<qk::Value>& values);
}  // namespace QD_detail

// A new dictionary: a copy of the base (or a new one) holding the key, value, key, value, ...
// pairs given, up to the first Null argument. A key without a value is dropped; a key that is
// not a string is skipped with its value.
template <class... Args>
qk::Dictionary QD_cfTypeCreateDictionary(const qk::Dictionary* base, Args&&... keysAndValues) {
    qk::Dictionary out = base ? *base : qk::Dictionary();
    std::vector<qk::Value> items{qk::Value(std::forward<Args>(keysAndValues))...};
    QD_detail::addPairs(out, items);
    return out;
}

// A new array: a copy of the base (or a new one) with the values appended up to the first Null.
template <class... Args>
qk::Array QD_cfTypeCreateArray(const qk::Array* base, Args&&... values) {
    qk::Array out = base ? *base : qk::Array();
    std::vector<qk::Value> items{qk::Value(std::forward<Args>(values))...};
    QD_detail::addValues(out, items);
    return out;
}

// The shared integer for n, from -3 to 11; InvalidArgumentException outside that range.
const qk::Value& internedInt(int n);

// The dictionary's keys as an array of strings, in the dictionary's order.
qk::Array QD_copyDictionaryKeys(const qk::Dictionary& dictionary);

// The keys of the library's own options and results begin with "/": writers keep them, and
// empty keys, out of documents.
bool QD_isValidKey(std::string_view key);

// True when the pattern is "" or "*", or equals the value ignoring case; false when either is
// missing otherwise.
bool QD_wildcardMatches(std::optional<std::string_view> value, std::optional<std::string_view> pattern);
