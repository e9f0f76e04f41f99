#include "requests/QDDAVDataReader.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "dav/DAVRequest.h"
#include "platform/http/HTTPURL.h"
#include "QuindleKit/AYError.h"

namespace {

// The most reserved on the word of the server alone; beyond it the buffer grows with the bytes.
constexpr size_t kMostReservedAhead = size_t{1} << 20;

// The Content-Length of the answer when it gives the body's length: not when the answer is
// sent with a transfer coding, which overrides it.
int64_t announcedLength(ZV_DAVRequest& request) {
    const int64_t announced = request.responseContentLength();
    if (announced <= 0) return -1;
    for (const auto& [name, value] : request.responseHeaders()) {
        (void)value;
        if (qk::http::equalsIgnoringCase(name, "Transfer-Encoding")) return -1;
    }
    return announced;
}

}  // namespace

void ZV__QDDAVDataReader::reset() {
    std::lock_guard<std::mutex> guard(lock_);
    hasData_ = false;
    ended_ = false;
    failed_ = false;
    announced_ = -1;
    data_.release();
    published_.reset();
}

bool ZV__QDDAVDataReader::acceptResponseWithHTTPStatusCode(ZV_DAVRequest& request, uint32_t statusCode) {
    (void)request;
    (void)statusCode;
    return true;
}

void ZV__QDDAVDataReader::_growFor(size_t more) {
    const size_t size = data_.size();
    if (more > SIZE_MAX - size) throw std::length_error("response body too large");
    const size_t needed = size + more;
    const size_t capacity = data_.capacity();
    if (needed <= capacity) return;
    size_t target;
    if (capacity == 0) {
        target = needed;
        if (announced_ > 0)
            target = std::max(needed, std::min(static_cast<size_t>(std::min<uint64_t>(announced_, SIZE_MAX)),
                                               kMostReservedAhead));
    } else {
        target = std::max(needed, capacity > SIZE_MAX / 2 ? SIZE_MAX : capacity * 2);
        // The last step stops at an announced length still ahead.
        if (announced_ > 0 && static_cast<uint64_t>(announced_) >= needed)
            target = std::min(target, static_cast<size_t>(announced_));
    }
    if (memoryLimit_ != 0 && target > memoryLimit_) throw std::bad_alloc();
    if (!data_.reserve(target)) throw std::bad_alloc();
}

void ZV__QDDAVDataReader::readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (failed_) return;
        try {
            if (!data) {  // the end: hand the buffer over instead of copying it on the first data()
                if (hasData_ && !ended_) {
                    published_ = std::make_shared<const qk::ByteBufferData>(std::move(data_));
                    ended_ = true;
                }
                return;
            }
            if (data->length() == 0) return;
            if constexpr (sizeof(size_t) < sizeof(uint64_t))
                if (data->length() > SIZE_MAX) throw std::length_error("response body chunk too large");
            const size_t more = static_cast<size_t>(data->length());
            if (ended_) {  // more after the end: carry on from the published bytes
                qk::ByteBuffer again;
                if (!again.reserve(static_cast<size_t>(published_->length()) + more) ||
                    !again.append(published_->bytes(), static_cast<size_t>(published_->length())))
                    throw std::bad_alloc();
                data_ = std::move(again);
                ended_ = false;
            }
            if (!hasData_) {  // the first bytes of this answer
                announced_ = announcedLength(request);
                if (announced_ > 0 && static_cast<uint64_t>(announced_) == more) {
                    // The whole body in one chunk: kept as it came, not copied. Should more
                    // come, it carries on from these bytes as after an end.
                    published_ = data;
                    hasData_ = true;
                    ended_ = true;
                    return;
                }
            }
            _growFor(more);
            if (!data_.append(data->bytes(), more)) throw std::bad_alloc();
            hasData_ = true;
            published_.reset();
            return;
        } catch (const std::exception&) {  // out of memory: the body cannot be kept
            failed_ = true;
            hasData_ = false;
            ended_ = false;
            data_.release();
            published_.reset();
        }
    }
    request.setError(ZV_AYError::errorWithDomain(ZV_AYPOSIXErrorDomain, ENOMEM));
}

qk::DataRef ZV__QDDAVDataReader::data() const {
    std::lock_guard<std::mutex> guard(lock_);
    if (!hasData_) return nullptr;
    if (!published_) published_ = std::make_shared<const qk::Data>(data_.data(), data_.size());
    return published_;
}

size_t ZV__QDDAVDataReader::_reservedBytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return data_.capacity();
}

void ZV__QDDAVDataReader::_setMemoryLimitForTesting(size_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    memoryLimit_ = bytes;
}
