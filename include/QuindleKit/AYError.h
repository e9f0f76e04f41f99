// The library's one error value: a domain, a code and optional user information.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QuindleKit/Export.h"
#include "QuindleKit/Object.h"
#include "QuindleKit/Value.h"
#include "QuindleKit/ZVErrors.h"

QK_EXPORT extern const char* const ZV_AYLocalizedDescriptionKey;  // "KTLocalizedDescription"
QK_EXPORT extern const char* const ZV_AYUnderlyingErrorKey;       // "KTUnderlyingError"
QK_EXPORT extern const char* const ZV_AYPOSIXErrorDomain;         // code is an errno value
QK_EXPORT extern const char* const ZV_AYOSStatusErrorDomain;      // code is a platform status code
QK_EXPORT extern const char* const ZV_AYKernelErrorDomain;        // code is a kernel return code
QK_EXPORT extern const char* const ZV_AYNetDBErrorDomain;         // host-name resolution errors
QK_EXPORT extern const char* const ZV_AYFerroxErrorDomain;        // device-driver framework codes
QK_EXPORT extern const int32_t ZV_kAYStreamErrorDomainFerrox;     // 1973

// Immutable after creation, so it may be shared between threads.
class QK_EXPORT ZV_AYError : public qk::Object {
    struct Token {};

public:
    // nullptr (and a log line) for a nil domain, the one refused input.
    static std::shared_ptr<ZV_AYError> errorWithDomain(const std::optional<std::string>& domain, int32_t code,
                                                       const std::optional<qk::Dictionary>& userInfo = std::nullopt);
    static std::shared_ptr<ZV_AYError> errorWithDomain(const char* domain, int32_t code,
                                                       const std::optional<qk::Dictionary>& userInfo = std::nullopt);

    ZV_AYError(Token, std::string domain, int32_t code, std::optional<qk::Dictionary> userInfo);

    const std::string& domain() const { return _domain; }
    int32_t code() const { return _code; }
    const std::optional<qk::Dictionary>& userInfo() const { return _userInfo; }

    // The user info's text when present, else the domain's built-in text, else "Error %@ %d".
    std::string localizedDescription() const;
    // KTError "text" Domain=... Code=... UserInfo=...
    std::string description() const override;
    std::string className() const override { return "ZV_AYError"; }

    // An equal error in a new object.
    virtual std::shared_ptr<ZV_AYError> clone() const;

    // Archived forms: keyed {"KTCode", "KTDomain", "KTUserInfo"} and unkeyed
    // (code, domain, user info or Null). Reading gives nullptr for a malformed archive.
    qk::Dictionary encodeKeyed() const;
    static std::shared_ptr<ZV_AYError> initWithKeyedArchive(const qk::Dictionary& archive);
    qk::Array encodeUnkeyed() const;
    static std::shared_ptr<ZV_AYError> initWithUnkeyedArchive(const qk::Array& archive);

    // Same domain, code and user info.
    bool isEqual(const ZV_AYError& other) const;

private:
    int32_t _code;
    std::string _domain;
    std::optional<qk::Dictionary> _userInfo;
};

using ZV_AYErrorRef = std::shared_ptr<ZV_AYError>;
