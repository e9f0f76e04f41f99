// A small event value (domain, code, optional info) delivered to a running operation on
// the thread that runs it. The engine's one event is the abort event.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QuindleKit/Object.h"
#include "QuindleKit/Value.h"

class ZV_AYEvent : public qk::Object {
public:
    static std::shared_ptr<ZV_AYEvent> eventWithDomain(std::string domain, int32_t eventCode,
                                                       qk::Value userInfo = qk::Value());

    ZV_AYEvent(std::string domain, int32_t code, qk::Value info)
        : _domain(std::move(domain)), _code(code), _info(std::move(info)) {}

    const std::string& domain() const { return _domain; }
    int32_t code() const { return _code; }
    const qk::Value& userInfo() const { return _info; }

    std::string className() const override { return "ZV_AYEvent"; }
    // "<ZV_AYEvent 0x...: AYEventDomain -1>"
    std::string description() const override;

private:
    const std::string _domain;
    const int32_t _code;
    const qk::Value _info;
};

using ZV_AYEventRef = std::shared_ptr<ZV_AYEvent>;
