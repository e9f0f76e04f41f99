#include "storage/KovraSessionRefusal.h"

#include "platform/Format.h"
#include "QuindleKit/ZVTransaction.h"
#include "storage/KovraSessionPaths.h"

ZV_KovraSessionRefusal::ZV_KovraSessionRefusal(ZV_AYErrorRef error) : _refusalError(std::move(error)) {
    setError(_refusalError);
}

ZV_KovraSessionRefusal::ZV_KovraSessionRefusal(const ZV_KovraSessionRefusal& source)
    : ZV_AYOperation(source), _refusalError(source._refusalError) {
    setError(_refusalError);
}

std::shared_ptr<ZV_KovraSessionRefusal> ZV_KovraSessionRefusal::refusalWithError(ZV_AYErrorRef error) {
    return std::make_shared<ZV_KovraSessionRefusal>(std::move(error));
}

ZV_AYErrorRef ZV_KovraSessionRefusal::errorWithReason(const std::string& text) {
    return ZV_AYError::errorWithDomain(ZV_kZVGeneralErrorDomain, 100,
                                       qk::Dictionary{{ZV_AYLocalizedDescriptionKey, text}});
}

ZV_AYErrorRef ZV_KovraSessionRefusal::refusedPathError(const std::optional<std::string>& path,
                                                       const std::string& reason) {
    std::string text = path ? qk::format("The path \"%@\" is refused: %@.", ZV_KovraSessionPathRule::printable(*path),
                                         reason)
                            : qk::format("The path is refused: %@.", reason);
    return errorWithReason(text);
}

void ZV_KovraSessionRefusal::dispatch() {
    if (_endIfAbortedBeforeLaunch()) return;
    endOperationWithError(_refusalError);
}

ZV_AYOperation::Ref ZV_KovraSessionRefusal::clone() const {
    return std::shared_ptr<ZV_KovraSessionRefusal>(new ZV_KovraSessionRefusal(*this));
}
