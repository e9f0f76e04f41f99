#include "async/AYEvent.h"

#include "platform/Format.h"

std::shared_ptr<ZV_AYEvent> ZV_AYEvent::eventWithDomain(std::string domain, int32_t eventCode, qk::Value userInfo) {
    return std::make_shared<ZV_AYEvent>(std::move(domain), eventCode, std::move(userInfo));
}

std::string ZV_AYEvent::description() const {
    return qk::format("<%@ %p: %@ %i>", className(), static_cast<const void*>(this), _domain, _code);
}
