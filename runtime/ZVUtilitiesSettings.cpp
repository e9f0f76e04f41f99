// The four settings of the host's store, read once per process, and the platform-version tests.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <mutex>

#include "platform/SystemInfo.h"
#include "platform/UserDefaults.h"
#include "platform/http/HTTPURL.h"
#include "runtime/SourceIdentifier.h"
#include "runtime/ZVUtilities.h"

const char* const ZV_kZVLoggingLevel = "com.varnell.QuindleKit.LoggingLevel";
const char* const ZV_kZVThreadMax = "com.varnell.QuindleKit.ThreadMax";
const char* const ZV_kZVTimeout = "com.varnell.QuindleKit.Timeout";
const char* const ZV_kZVSecurePrincipalManagement = "com.varnell.QuindleKit.SecurePrincipalManagement";
const char* const ZV_kZVErrorLogging = "QDErrorLogging";
const char* const ZV_kZVDebugLogging = "QDDebugLogging";
const char* const ZV_kZVRemoveProp = "<R>";

namespace {

constexpr int32_t kDefaultLoggingLevel = -1;
constexpr int32_t kDefaultThreadMax = 4;
constexpr int32_t kDefaultTimeout = 300;

// The numbers are atomics so the accessors read them without the lock once they are set;
// the lock only serialises the reading of the store (and a test's reset).
struct Settings {
    std::mutex mutex;
    std::atomic<bool> alreadyInitialized{false};
    std::atomic<int32_t> loggingLevel{kDefaultLoggingLevel};
    std::atomic<int32_t> threadMax{kDefaultThreadMax};
    std::atomic<int32_t> timeout{kDefaultTimeout};
    std::atomic<bool> useSecurePrincipalManagement{true};
    std::optional<std::string> sourceId;  // guarded by mutex
    std::atomic<int32_t> osVersionNum{0};
};

Settings& settings() {
    static auto* s = new Settings;  // never destroyed: workers may read settings during exit
    return *s;
}

// A stored value read as an integer, the way a string's or number's integer value reads:
// leading blanks, a sign and the digits that follow ("12abc" is 12, "abc" is 0); numbers
// truncate; anything else is 0. Out-of-range values saturate.
int32_t integerValue(const std::optional<qk::Value>& value) {
    if (!value) return 0;
    if (const bool* b = value->boolIf()) return *b ? 1 : 0;
    if (auto d = value->doubleIf()) {
        if (std::isnan(*d)) return 0;
        if (*d >= static_cast<double>(INT32_MAX)) return INT32_MAX;
        if (*d <= static_cast<double>(INT32_MIN)) return INT32_MIN;
        return static_cast<int32_t>(*d);
    }
    const std::string* s = value->stringIf();
    if (!s) return 0;
    size_t i = 0;
    while (i < s->size() && std::isspace(static_cast<unsigned char>((*s)[i]))) ++i;
    bool negative = false;
    if (i < s->size() && ((*s)[i] == '-' || (*s)[i] == '+')) negative = (*s)[i++] == '-';
    int64_t n = 0;
    while (i < s->size() && (*s)[i] >= '0' && (*s)[i] <= '9') {
        n = std::min<int64_t>(n * 10 + ((*s)[i++] - '0'), int64_t{INT32_MAX} + 1);
    }
    if (negative) n = -n;
    return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

}  // namespace

void ZV_ZVUtilities::initialize() {
    Settings& s = settings();
    if (s.alreadyInitialized.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.alreadyInitialized.load(std::memory_order_relaxed)) return;

    qk::UserDefaults& store = qk::UserDefaults::standard();
    if (auto level = store.object(ZV_kZVLoggingLevel); level && level->isString()) {
        if (level->asString() == ZV_kZVErrorLogging)
            s.loggingLevel = 1;
        else if (level->asString() == ZV_kZVDebugLogging)
            s.loggingLevel = 2;
    }
    int32_t threadMax = integerValue(store.object(ZV_kZVThreadMax));
    if (threadMax >= 2 && threadMax <= 15) s.threadMax = threadMax;
    int32_t timeout = integerValue(store.object(ZV_kZVTimeout));
    if (timeout >= 6 && timeout <= 7199) s.timeout = timeout;
    if (auto secure = store.object(ZV_kZVSecurePrincipalManagement);
        secure && secure->isString() && qk::http::equalsIgnoringCase(secure->asString(), "n"))
        s.useSecurePrincipalManagement = false;
    s.sourceId = ZV__encodedSourceId();

    s.alreadyInitialized.store(true, std::memory_order_release);
}

int32_t ZV_ZVUtilities::_threadMax() {
    initialize();
    return settings().threadMax.load();
}

int32_t ZV_ZVUtilities::_timeout() {
    initialize();
    return settings().timeout.load();
}

bool ZV_ZVUtilities::_doErrorLogging() {
    initialize();
    return settings().loggingLevel.load() > 0;
}

bool ZV_ZVUtilities::_doDebugLogging() {
    initialize();
    return settings().loggingLevel.load() > 1;
}

bool ZV_ZVUtilities::_useSecurePrincipalManagement() {
    initialize();
    return settings().useSecurePrincipalManagement.load();
}

std::optional<std::string> ZV_ZVUtilities::_sourceId() {
    initialize();
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.sourceId;
}

int32_t ZV_ZVUtilities::_osVersionNum() {
    initialize();
    Settings& s = settings();
    int32_t version = s.osVersionNum.load();
    if (version == 0) {  // not known yet, or the query failed last time: ask again
        version = qk::osVersionNumber();
        s.osVersionNum.store(version);
    }
    return version;
}

bool ZV_ZVUtilities::_osIsOstrelOrGreater() { return _osVersionNum() > 0x240F; }

bool ZV_ZVUtilities::_osIsVimbreOrGreater() { return _osVersionNum() > 0x241F; }

void ZV_ZVUtilities::_resetSettingsForTesting() {
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.loggingLevel = kDefaultLoggingLevel;
    s.threadMax = kDefaultThreadMax;
    s.timeout = kDefaultTimeout;
    s.useSecurePrincipalManagement = true;
    s.sourceId.reset();
    s.osVersionNum = 0;
    s.alreadyInitialized.store(false, std::memory_order_release);
}
