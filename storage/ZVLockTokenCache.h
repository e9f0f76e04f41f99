// The lock tokens the storage sessions of this process obtained, so that a later request on a
// locked resource, or below a locked collection, carries the token without the host passing it
// around.
//
// Entries live in a ZV_ThreadSafeMutableDictionary keyed "name:owner:path" (the member, the
// owner whose disk the path is on, and the service path escaped, runs of "/" collapsed and one
// trailing "/" dropped), each value [token, stored date, duration in seconds]. An entry older
// than its duration (age in whole seconds) counts as absent and is removed when found. A lock
// without expiry is stored with an infinite duration.
//
// Expired entries are also swept when the dictionary has grown past a mark (twice what was
// left after the previous sweep, at least the floor), so that locks that are never looked up
// again cannot make the cache grow without bound.
//
// Thread safety: every method may be called from any thread. Each read takes the dictionary's
// lock once per key tried; writers (store, remove, the removal of an expired entry, the sweep)
// are also serialised among themselves, so that the removal of an entry found expired never
// drops a newer one stored in the meantime.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "QuindleKit/Date.h"
#include "QuindleKit/Value.h"
#include "runtime/ThreadSafeMutableDictionary.h"

class ZV_LockTokenCache {
public:
    using Clock = std::function<qk::Date()>;
    static constexpr double kNoExpiry = std::numeric_limits<double>::infinity();
    static constexpr size_t kDefaultSweepFloor = 256;

    // A clock that is not given is the system's.
    explicit ZV_LockTokenCache(size_t capacity = 10, Clock clock = {}, size_t sweepFloor = kDefaultSweepFloor);
    ZV_LockTokenCache(const ZV_LockTokenCache&) = delete;
    ZV_LockTokenCache& operator=(const ZV_LockTokenCache&) = delete;

    // The process-wide cache every storage session uses (made once, never destroyed).
    static ZV_LockTokenCache& shared();

    ZV_ThreadSafeMutableDictionary& dictionary() { return _tokens; }

    // "name:owner:text" with the path text described above; a nil name or owner is written
    // "(null)", as a missing value is in the system's other texts.
    static std::string keyForPath(const std::optional<std::string>& name, const std::optional<std::string>& owner,
                                  std::string_view servicePath);
    // The escaped path with runs of "/" collapsed and one trailing "/" dropped; the path as
    // given when escaping leaves nothing.
    static std::string pathText(std::string_view servicePath);
    // The key of the parent: cut at the last "/" (empty when there is none).
    static std::string parentKey(std::string_view key);

    // Stores [token, now, duration] under the key, replacing any earlier entry.
    void storeToken(const std::string& key, const std::string& token, double duration);
    void removeToken(const std::string& key);
    // The token under the key; with walk, else the token of the nearest ancestor key that has
    // an entry (the key whose path text is empty is the last tried). The entry found decides:
    // expired, it is removed and nothing is returned.
    std::optional<std::string> tokenForKey(const std::string& key, bool walk);
    // Removes every expired entry now; the number removed.
    size_t sweep();

    size_t count() const { return _tokens.count(); }

private:
    qk::Date now() const;
    // Whether a well-formed entry is older than its duration at `at`.
    static bool isExpired(const qk::Array& entry, qk::Date at);
    static bool isWellFormed(const qk::Value& entry);
    size_t _sweepLocked(qk::Date at);  // under _writeLock

    ZV_ThreadSafeMutableDictionary _tokens;
    Clock _clock;
    const size_t _sweepFloor;
    // Serialises the writers; taken before the dictionary's lock, never the other way round.
    std::mutex _writeLock;
    size_t _sweepMark;  // under _writeLock
};
