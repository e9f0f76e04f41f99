#include "QuindleKit/AYError.h"

#include <cstring>

#include "platform/Format.h"
#include "platform/Log.h"

const char* const ZV_AYLocalizedDescriptionKey = "KTLocalizedDescription";
const char* const ZV_AYUnderlyingErrorKey = "KTUnderlyingError";
const char* const ZV_AYPOSIXErrorDomain = "KTPOSIXErrorDomain";
const char* const ZV_AYOSStatusErrorDomain = "KTOSStatusErrorDomain";
const char* const ZV_AYKernelErrorDomain = "KTKernelErrorDomain";
const char* const ZV_AYErrorDomain = "AYErrorDomain";
const char* const ZV_AYNetDBErrorDomain = "AYNetDBErrorDomain";
const char* const ZV_AYFerroxErrorDomain = "AYFerroxErrorDomain";
const int32_t ZV_kAYStreamErrorDomainFerrox = 1973;

namespace {

// The system's text for an errno value; empty when it has none. Handles both the GNU
// (char*) and the XSI (int) forms of strerror_r.
[[maybe_unused]] std::string strerrorText(char* result, const char*) { return result ? result : ""; }
[[maybe_unused]] std::string strerrorText(int result, const char* buffer) { return result == 0 ? buffer : ""; }

std::string posixText(int code) {
    char buffer[256] = {0};
    return strerrorText(strerror_r(code, buffer, sizeof buffer), buffer);
}

std::optional<std::string> builtInDescription(const std::string& domain, int32_t code) {
    if (domain == ZV_AYKernelErrorDomain) {
        // This platform has no table of kernel return codes, so the numeric form applies.
        return qk::format("Kernel error %d", code);
    }
    if (domain == ZV_AYOSStatusErrorDomain) return qk::format("Tarvos error %d", code);
    if (domain == ZV_AYPOSIXErrorDomain) {
        std::string text = posixText(code);
        if (text.empty()) return qk::format("POSIX error %d", code);
        return qk::format("POSIX error: %s", text);
    }
    return std::nullopt;
}

}  // namespace

ZV_AYError::ZV_AYError(Token, std::string domain, int32_t code, std::optional<qk::Dictionary> userInfo)
    : _code(code), _domain(std::move(domain)), _userInfo(std::move(userInfo)) {}

std::shared_ptr<ZV_AYError> ZV_AYError::errorWithDomain(const std::optional<std::string>& domain, int32_t code,
                                                        const std::optional<qk::Dictionary>& userInfo) {
    if (!domain) {
        qk::logf("Invalid domain=nil in -[KTError %s]", "initWithDomain:code:userInfo:");
        return nullptr;
    }
    return std::make_shared<ZV_AYError>(Token{}, *domain, code, userInfo);
}

std::shared_ptr<ZV_AYError> ZV_AYError::errorWithDomain(const char* domain, int32_t code,
                                                        const std::optional<qk::Dictionary>& userInfo) {
    return errorWithDomain(domain ? std::optional<std::string>(domain) : std::nullopt, code, userInfo);
}

std::string ZV_AYError::localizedDescription() const {
    if (_userInfo) {
        if (const qk::Value* text = _userInfo->find(ZV_AYLocalizedDescriptionKey)) {
            if (const std::string* s = text->stringIf()) return *s;
            return text->description();
        }
    }
    if (auto builtIn = builtInDescription(_domain, _code)) return *builtIn;
    return qk::format("Error %@ %d", _domain, _code);
}

std::string ZV_AYError::description() const {
    std::string out = "KTError";
    std::string text = localizedDescription();
    if (!text.empty()) out += " \"" + text + "\"";
    out += qk::format(" Domain=%@ Code=%d", _domain, _code);
    if (_userInfo) out += qk::format(" UserInfo=%@", *_userInfo);
    return out;
}

std::shared_ptr<ZV_AYError> ZV_AYError::clone() const {
    return std::make_shared<ZV_AYError>(Token{}, _domain, _code, _userInfo);
}

qk::Dictionary ZV_AYError::encodeKeyed() const {
    qk::Dictionary archive{{"KTCode", qk::Value::int32(_code)}, {"KTDomain", _domain}};
    if (_userInfo) archive.set("KTUserInfo", *_userInfo);
    return archive;
}

std::shared_ptr<ZV_AYError> ZV_AYError::initWithKeyedArchive(const qk::Dictionary& archive) {
    const qk::Value* code = archive.find("KTCode");
    const std::string* domain = archive.stringFor("KTDomain");
    const qk::Value* userInfo = archive.find("KTUserInfo");
    if (!code || !code->isInteger() || !domain) return nullptr;
    std::optional<qk::Dictionary> info;
    if (userInfo && !userInfo->isNull()) {
        if (!userInfo->isDictionary()) return nullptr;
        info = userInfo->asDictionary();
    }
    return errorWithDomain(*domain, code->asInt32(), info);
}

qk::Array ZV_AYError::encodeUnkeyed() const {
    return {qk::Value::int32(_code), qk::Value(_domain), _userInfo ? qk::Value(*_userInfo) : qk::Value()};
}

std::shared_ptr<ZV_AYError> ZV_AYError::initWithUnkeyedArchive(const qk::Array& archive) {
    if (archive.size() != 3 || !archive[0].isInteger() || !archive[1].isString()) return nullptr;
    std::optional<qk::Dictionary> info;
    if (!archive[2].isNull()) {
        if (!archive[2].isDictionary()) return nullptr;
        info = archive[2].asDictionary();
    }
    return errorWithDomain(archive[1].asString(), archive[0].asInt32(), info);
}

bool ZV_AYError::isEqual(const ZV_AYError& other) const {
    return _code == other._code && _domain == other._domain && _userInfo == other._userInfo;
}
