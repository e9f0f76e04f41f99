#include "storage/ZVLockTokenCache.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "QuindleKit/ZVKovraSession.h"
#include "runtime/URLHelpers.h"

namespace {
constexpr size_t kEntrySize = 3;  // token, stored date, duration
}

ZV_LockTokenCache::ZV_LockTokenCache(size_t capacity, Clock clock, size_t sweepFloor)
    : _tokens(capacity),
      _clock(std::move(clock)),
      _sweepFloor(std::max<size_t>(sweepFloor, 1)),
      _sweepMark(_sweepFloor) {}

ZV_LockTokenCache& ZV_LockTokenCache::shared() {
    // Never destroyed: sessions may still look tokens up while the process exits.
    static auto* cache = new ZV_LockTokenCache(10);
    return *cache;
}

std::string ZV_LockTokenCache::pathText(std::string_view servicePath) {
    std::string escaped = ZV_stringByURLQuoting(servicePath);
    if (escaped.empty()) return std::string(servicePath);
    std::string text;
    text.reserve(escaped.size());
    for (char c : escaped) {
        if (c == '/' && !text.empty() && text.back() == '/') continue;
        text.push_back(c);
    }
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string ZV_LockTokenCache::keyForPath(const std::optional<std::string>& name,
                                          const std::optional<std::string>& owner, std::string_view servicePath) {
    std::string key = name.value_or("(null)");
    key += ':';
    key += owner.value_or("(null)");
    key += ':';
    key += pathText(servicePath);
    return key;
}

std::string ZV_LockTokenCache::parentKey(std::string_view key) {
    // The one "cut at the last /" rule of the storage session's paths.
    std::string parent(key);
    return _getPathPrefix(parent);
}

qk::Date ZV_LockTokenCache::now() const { return _clock ? _clock() : qk::Date::now(); }

bool ZV_LockTokenCache::isWellFormed(const qk::Value& entry) {
    const qk::Array* parts = entry.arrayIf();
    return parts && parts->size() == kEntrySize && (*parts)[0].isString() && (*parts)[1].isDate() &&
           (*parts)[2].doubleIf().has_value();
}

bool ZV_LockTokenCache::isExpired(const qk::Array& entry, qk::Date at) {
    const double duration = *entry[2].doubleIf();
    if (std::isnan(duration)) return true;
    if (std::isinf(duration) && duration > 0) return false;
    // Whole seconds, never negative (a clock set back makes an entry young, not invalid).
    const double seconds = at.timeIntervalSinceReferenceDate() - entry[1].dateIf()->timeIntervalSinceReferenceDate();
    int64_t age = std::isfinite(seconds) ? static_cast<int64_t>(std::clamp(seconds, 0.0, 2147483647.0)) : 0;
    return static_cast<double>(age) > duration;
}

void ZV_LockTokenCache::storeToken(const std::string& key, const std::string& token, double duration) {
    const qk::Date at = now();
    qk::Value entry(qk::Array{qk::Value(token), qk::Value(at), qk::Value(duration)});
    std::lock_guard<std::mutex> guard(_writeLock);
    _tokens.setObject(entry, key);
    if (_tokens.count() >= _sweepMark) {
        _sweepLocked(at);
        // The next sweep once as many entries again have come: a store stays O(1) amortised
        // however many entries are live.
        _sweepMark = std::max(_sweepFloor, 2 * _tokens.count());
    }
}

void ZV_LockTokenCache::removeToken(const std::string& key) {
    std::lock_guard<std::mutex> guard(_writeLock);
    _tokens.removeObjectForKey(key);
}

std::optional<std::string> ZV_LockTokenCache::tokenForKey(const std::string& key, bool walk) {
    std::string k = key;
    std::optional<qk::Value> found;
    for (;;) {
        if (k.empty()) return std::nullopt;
        found = _tokens.objectForKey(k);
        if (found) break;
        if (!walk) return std::nullopt;
        k = parentKey(k);
    }
    if (!isWellFormed(*found)) return std::nullopt;
    const qk::Array& entry = *found->arrayIf();
    if (!isExpired(entry, now())) return *entry[0].stringIf();

    std::lock_guard<std::mutex> guard(_writeLock);
    // Only the entry judged expired goes: a lock stored again since then stays.
    if (const auto current = _tokens.objectForKey(k); current && *current == *found) _tokens.removeObjectForKey(k);
    return std::nullopt;
}

size_t ZV_LockTokenCache::sweep() {
    const qk::Date at = now();
    std::lock_guard<std::mutex> guard(_writeLock);
    return _sweepLocked(at);
}

size_t ZV_LockTokenCache::_sweepLocked(qk::Date at) {
    // One pass under the dictionary's lock: no copy of the cache, one reindex however many go.
    return _tokens.removeObjectsPassingTest(
        [at](const std::string&, const qk::Value& value) { return isWellFormed(value) && isExpired(*value.arrayIf(), at); });
}
