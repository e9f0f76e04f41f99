#include "QuindleKit/Value.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/Exception.h"
#include "platform/Format.h"

namespace qk {

namespace {

[[noreturn]] void wrongKind(Value::Kind have, const char* wanted) {
    throw InvalidArgumentException(
        format("Value holds %s, not %s", Value::kindName(have), wanted));
}

// A string that old-style text shows without quotes: letters, digits and a few marks.
bool isBareWord(std::string_view s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '$' || c == '/' || c == ':' || c == '.' || c == '-';
    });
}

}  // namespace

std::string oldStyleTextQuoted(std::string_view s) {
    if (isBareWord(s)) return std::string(s);
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += format("\\%03o", static_cast<unsigned>(c));
                else out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

Value::Value(qk::Data d) : v_(DataRef(std::make_shared<qk::Data>(std::move(d)))) {}
Value::Value(DataRef d) {
    if (d) v_ = std::move(d);
}
Value::Value(qk::Array a) : v_(std::make_shared<qk::Array>(std::move(a))) {}
Value::Value(qk::Dictionary d) : v_(std::make_shared<qk::Dictionary>(std::move(d))) {}
Value::Value(ObjectRef o) {
    if (o) v_ = std::move(o);
}

const char* Value::kindName(Kind kind) {
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return "bool";
        case Kind::Int32: return "int32";
        case Kind::Int64: return "int64";
        case Kind::Double: return "double";
        case Kind::String: return "string";
        case Kind::Data: return "data";
        case Kind::Date: return "date";
        case Kind::Array: return "array";
        case Kind::Dictionary: return "dictionary";
        case Kind::Object: return "object";
    }
    return "?";
}

const qk::Data* Value::dataIf() const {
    auto p = std::get_if<DataRef>(&v_);
    return p ? p->get() : nullptr;
}
DataRef Value::dataRef() const {
    auto p = std::get_if<DataRef>(&v_);
    return p ? *p : nullptr;
}
const qk::Array* Value::arrayIf() const {
    auto p = std::get_if<std::shared_ptr<qk::Array>>(&v_);
    return p ? p->get() : nullptr;
}
const qk::Dictionary* Value::dictionaryIf() const {
    auto p = std::get_if<std::shared_ptr<qk::Dictionary>>(&v_);
    return p ? p->get() : nullptr;
}
qk::Array* Value::mutableArrayIf() {
    auto p = std::get_if<std::shared_ptr<qk::Array>>(&v_);
    if (!p) return nullptr;
    if (p->use_count() > 1) *p = std::make_shared<qk::Array>(**p);
    return p->get();
}
qk::Dictionary* Value::mutableDictionaryIf() {
    auto p = std::get_if<std::shared_ptr<qk::Dictionary>>(&v_);
    if (!p) return nullptr;
    if (p->use_count() > 1) *p = std::make_shared<qk::Dictionary>(**p);
    return p->get();
}
ObjectRef Value::objectIf() const {
    auto p = std::get_if<ObjectRef>(&v_);
    return p ? *p : nullptr;
}

std::optional<int64_t> Value::integerIf() const {
    switch (kind()) {
        case Kind::Int32: return std::get<int32_t>(v_);
        case Kind::Int64: return std::get<int64_t>(v_);
        case Kind::Double: {
            double d = std::get<double>(v_);
            if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
            return static_cast<int64_t>(d);
        }
        default: return std::nullopt;
    }
}
std::optional<double> Value::doubleIf() const {
    switch (kind()) {
        case Kind::Int32: return std::get<int32_t>(v_);
        case Kind::Int64: return static_cast<double>(std::get<int64_t>(v_));
        case Kind::Double: return std::get<double>(v_);
        default: return std::nullopt;
    }
}

bool Value::asBool() const {
    if (auto b = boolIf()) return *b;
    wrongKind(kind(), "bool");
}
int32_t Value::asInt32() const {
    if (auto n = integerIf()) return static_cast<int32_t>(*n);
    wrongKind(kind(), "number");
}
int64_t Value::asInt64() const {
    if (auto n = integerIf()) return *n;
    wrongKind(kind(), "number");
}
double Value::asDouble() const {
    if (auto d = doubleIf()) return *d;
    wrongKind(kind(), "number");
}
const std::string& Value::asString() const {
    if (auto s = stringIf()) return *s;
    wrongKind(kind(), "string");
}
const qk::Data& Value::asData() const {
    if (auto d = dataIf()) return *d;
    wrongKind(kind(), "data");
}
qk::Date Value::asDate() const {
    if (auto d = dateIf()) return *d;
    wrongKind(kind(), "date");
}
const qk::Array& Value::asArray() const {
    if (auto a = arrayIf()) return *a;
    wrongKind(kind(), "array");
}
const qk::Dictionary& Value::asDictionary() const {
    if (auto d = dictionaryIf()) return *d;
    wrongKind(kind(), "dictionary");
}
qk::Array& Value::asMutableArray() {
    if (auto a = mutableArrayIf()) return *a;
    wrongKind(kind(), "array");
}
qk::Dictionary& Value::asMutableDictionary() {
    if (auto d = mutableDictionaryIf()) return *d;
    wrongKind(kind(), "dictionary");
}

std::string Value::description() const {
    switch (kind()) {
        case Kind::Null: return "<null>";
        case Kind::Bool: return std::get<bool>(v_) ? "1" : "0";
        case Kind::Int32: return std::to_string(std::get<int32_t>(v_));
        case Kind::Int64: return std::to_string(std::get<int64_t>(v_));
        case Kind::Double: return format("%.16g", std::get<double>(v_));
        case Kind::String: return oldStyleTextQuoted(std::get<std::string>(v_));
        case Kind::Data: return dataIf()->description();
        case Kind::Date: return oldStyleTextQuoted(std::get<qk::Date>(v_).description());
        case Kind::Array: {
            const auto& a = *arrayIf();
            if (a.empty()) return "()";
            std::string out = "(";
            for (size_t i = 0; i < a.size(); ++i) out += (i ? ", " : "") + a[i].description();
            return out + ")";
        }
        case Kind::Dictionary: return dictionaryIf()->description();
        case Kind::Object: return objectIf()->description();
    }
    return {};
}

bool Value::operator==(const Value& other) const {
    if (kind() != other.kind()) return false;
    switch (kind()) {
        case Kind::Null: return true;
        case Kind::Data: return *dataIf() == *other.dataIf();
        case Kind::Array: return *arrayIf() == *other.arrayIf();
        case Kind::Dictionary: return *dictionaryIf() == *other.dictionaryIf();
        default: return v_ == other.v_;
    }
}

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) set(e.first, e.second);
}

Dictionary::Dictionary(const Dictionary& other)
    : entries_(other.entries_), index_(other.index_ ? std::make_unique<Index>(*other.index_) : nullptr) {}

Dictionary& Dictionary::operator=(const Dictionary& other) {
    if (this != &other) {
        Dictionary copy(other);
        *this = std::move(copy);
    }
    return *this;
}

size_t Dictionary::position(std::string_view key) const {
    if (index_) {
        auto it = index_->find(key);
        return it == index_->end() ? entries_.size() : it->second;
    }
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == key) return i;
    return entries_.size();
}

const Value* Dictionary::find(std::string_view key) const {
    const size_t at = position(key);
    return at == entries_.size() ? nullptr : &entries_[at].second;
}
Value* Dictionary::find(std::string_view key) {
    const size_t at = position(key);
    return at == entries_.size() ? nullptr : &entries_[at].second;
}
Value Dictionary::get(std::string_view key) const {
    const Value* v = find(key);
    return v ? *v : Value();
}
const std::string* Dictionary::stringFor(std::string_view key) const {
    const Value* v = find(key);
    return v ? v->stringIf() : nullptr;
}
const Dictionary* Dictionary::dictionaryFor(std::string_view key) const {
    const Value* v = find(key);
    return v ? v->dictionaryIf() : nullptr;
}
const Array* Dictionary::arrayFor(std::string_view key) const {
    const Value* v = find(key);
    return v ? v->arrayIf() : nullptr;
}

void Dictionary::set(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    if (index_)
        index_->emplace(entries_.back().first, entries_.size() - 1);
    else if (entries_.size() >= kIndexedFrom)
        reindex();
}
Value& Dictionary::operator[](const std::string& key) {
    if (Value* existing = find(key)) return *existing;
    set(key, Value());
    return entries_.back().second;
}
bool Dictionary::remove(std::string_view key) {
    const size_t at = position(key);
    if (at == entries_.size()) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    reindex();
    return true;
}
size_t Dictionary::removeIf(const std::function<bool(const std::string& key, const Value& value)>& test) {
    const size_t before = entries_.size();
    std::erase_if(entries_, [&test](const Entry& entry) { return test(entry.first, entry.second); });
    const size_t removed = before - entries_.size();
    if (removed) reindex();
    return removed;
}
void Dictionary::clear() {
    entries_.clear();
    index_.reset();
}
void Dictionary::reindex() {
    if (entries_.size() < kIndexedFrom) {
        index_.reset();
        return;
    }
    auto index = std::make_unique<Index>();
    index->reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) index->emplace(entries_[i].first, i);
    index_ = std::move(index);
}
std::vector<std::string> Dictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
}
bool Dictionary::operator==(const Dictionary& other) const {
    if (size() != other.size()) return false;
    for (const auto& [key, value] : entries_) {
        const Value* theirs = other.find(key);
        if (!theirs || !(*theirs == value)) return false;
    }
    return true;
}
std::string Dictionary::description() const {
    if (entries_.empty()) return "{}";
    std::string out = "{";
    for (const auto& [key, value] : entries_) out += oldStyleTextQuoted(key) + " = " + value.description() + "; ";
    return out + "}";
}

}  // namespace qk
