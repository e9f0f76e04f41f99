#include "webservices/WSHolders.h"

#include <array>
#include <cctype>
#include <cmath>
#include <limits>

#include "platform/ASCII.h"
#include "platform/Exception.h"

int32_t QD_AutoScalar::toInt() const {
    if (value_.kind() == qk::Value::Kind::Int32) return value_.asInt32();
    if (value_.kind() == qk::Value::Kind::Int64) {
        const int64_t n = value_.asInt64();
        return n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max()
                   ? static_cast<int32_t>(n)
                   : 0;
    }
    if (value_.kind() == qk::Value::Kind::Double) {
        const double d = value_.asDouble();
        if (d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max() &&
            std::trunc(d) == d)
            return static_cast<int32_t>(d);
    }
    return 0;
}

void QD_AutoString::appendText(std::string_view text) {
    if (string_)
        string_->append(text);
    else
        string_ = std::string(text);
}

// --- arrays -------------------------------------------------------------------------------------

const qk::Array& QD_AutoArray::sEmptyArray() {
    static const auto* empty = new qk::Array();
    return *empty;
}

qk::Array& QD_AutoArray::getMutableArray() {
    if (!mutable_) {
        mutable_ = immutable_ ? *immutable_ : qk::Array();
        immutable_.reset();
    }
    return *mutable_;
}

const qk::Array& QD_AutoArray::getImmutableArray() const {
    if (mutable_) return *mutable_;
    if (immutable_) return *immutable_;
    return sEmptyArray();
}

void QD_AutoArray::appendValue(std::optional<qk::Value> value) {
    if (value) getMutableArray().push_back(std::move(*value));
}

// --- dictionaries -------------------------------------------------------------------------------

QD_AutoDict::QD_AutoDict(const QD_AutoDict& other)
    : immutable_(other.mutable_ ? std::make_shared<const qk::Dictionary>(*other.mutable_) : other.immutable_) {}

QD_AutoDict& QD_AutoDict::operator=(const QD_AutoDict& other) {
    if (this != &other) {
        QD_AutoDict copy(other);
        *this = std::move(copy);
    }
    return *this;
}

const qk::Dictionary& QD_AutoDict::sEmptyDictionary() {
    static const auto* empty = new qk::Dictionary();
    return *empty;
}

qk::Dictionary& QD_AutoDict::getMutableDict() {
    if (!mutable_) {
        mutable_ = immutable_ ? *immutable_ : qk::Dictionary();
        immutable_.reset();
    }
    return *mutable_;
}

const qk::Dictionary& QD_AutoDict::getImmutableDict() const {
    if (mutable_) return *mutable_;
    if (immutable_) return *immutable_;
    return sEmptyDictionary();
}

void QD_AutoDict::addValue(std::string key, std::optional<qk::Value> value) {
    if (value) getMutableDict().set(std::move(key), std::move(*value));
}

void QD_DictIterator::setup(const qk::Dictionary* from) {
    dictionary = from ? *from : qk::Dictionary();
    keys = dictionary.keys();
    index = 0;
    count = keys.size();
}

// --- builders and constants ---------------------------------------------------------------------

void QD_detail::addPairs(qk::Dictionary& dictionary, std::vector<qk::Value>& keysAndValues) {
    size_t count = 0;
    while (count < keysAndValues.size() && !keysAndValues[count].isNull()) ++count;
    for (size_t i = 0; i + 1 < count; i += 2)
        if (const std::string* key = keysAndValues[i].stringIf())
            dictionary.set(*key, std::move(keysAndValues[i + 1]));
}

void QD_detail::addValues(qk::Array& array, std::vector<qk::Value>& values) {
    for (qk::Value& value : values) {
        if (value.isNull()) break;
        array.push_back(std::move(value));
    }
}

const qk::Value& internedInt(int n) {
    static const auto* numbers = [] {
        auto* table = new std::array<qk::Value, 15>();
        for (int i = 0; i < 15; ++i) (*table)[static_cast<size_t>(i)] = qk::Value(static_cast<int32_t>(i - 3));
        return table;
    }();
    if (n < -3 || n > 11) throw qk::InvalidArgumentException("internedInt: only -3 to 11 are shared");
    return (*numbers)[static_cast<size_t>(n + 3)];
}

qk::Array QD_copyDictionaryKeys(const qk::Dictionary& dictionary) {
    if (dictionary.empty()) return QD_AutoArray::sEmptyArray();
    qk::Array keys;
    keys.reserve(dictionary.size());
    for (const auto& entry : dictionary) keys.emplace_back(entry.first);
    return keys;
}

bool QD_isValidKey(std::string_view key) { return !key.empty() && key.front() != '/'; }

using qk::equalsIgnoringCase;

bool QD_wildcardMatches(std::optional<std::string_view> value, std::optional<std::string_view> pattern) {
    if (pattern && (pattern->empty() || *pattern == "*")) return true;
    if (!value || !pattern) return false;
    return equalsIgnoringCase(*value, *pattern);
}
