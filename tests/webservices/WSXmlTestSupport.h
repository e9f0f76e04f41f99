// Captures what the web-services layer writes to standard error, for the length of a test.
#pragma once

#include <mutex>
#include <string>

#include "webservices/WSDebug.h"

// Writes may come from several threads, so the text is guarded by a lock.
class WSXmlCapturedStandardError {
public:
    WSXmlCapturedStandardError() {
        // The writer keeps a pointer to this object, which is why copying is deleted.
        previous_ = QD_wsSetStandardErrorWriter([this](std::string_view bytes) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_ += bytes;
        });
    }
    // Nested captures must end in reverse order, or an outdated writer is put back.
    ~WSXmlCapturedStandardError() { QD_wsSetStandardErrorWriter(std::move(previous_)); }
    WSXmlCapturedStandardError(const WSXmlCapturedStandardError&) = delete;
    WSXmlCapturedStandardError& operator=(const WSXmlCapturedStandardError&) = delete;

    std::string text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
    QD_WSStandardErrorWriter previous_;
};
