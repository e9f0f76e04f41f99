#include "requests/QDDAVDataReader.h"

#include "dav/DAVRequest.h"

void ZV__QDDAVDataReader::reset() {
    std::lock_guard<std::mutex> guard(lock_);
    hasData_ = false;
    ended_ = false;
    data_.clear();
    data_.shrink_to_fit();
    published_.reset();
}

bool ZV__QDDAVDataReader::acceptResponseWithHTTPStatusCode(ZV_DAVRequest& request, uint32_t statusCode) {
    (void)request;
    (void)statusCode;
    return true;
}

void ZV__QDDAVDataReader::readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!data) {  // the end: hand the buffer over instead of copying it on the first data()
        if (hasData_ && !ended_) {
            published_ = std::make_shared<const qk::Data>(std::move(data_));
            data_ = {};
            ended_ = true;
        }
        return;
    }
    if (data->length() == 0) return;
    if (ended_) {  // more after the end: carry on from the published bytes
        data_.assign(published_->bytes(), published_->bytes() + published_->length());
        ended_ = false;
    }
    if (data_.empty()) {
        // Announced lengths up to 1 GiB are reserved at once; larger or absent ones grow.
        const int64_t announced = request.responseContentLength();
        if (announced > 0 && announced <= (int64_t{1} << 30)) data_.reserve(static_cast<size_t>(announced));
    }
    data_.insert(data_.end(), data->bytes(), data->bytes() + data->length());
    hasData_ = true;
    published_.reset();
}

qk::DataRef ZV__QDDAVDataReader::data() const {
    std::lock_guard<std::mutex> guard(lock_);
    if (!hasData_) return nullptr;
    if (!published_) published_ = std::make_shared<const qk::Data>(data_);
    return published_;
}
