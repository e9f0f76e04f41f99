#include "requests/QDDAVDataReader.h"

void ZV__QDDAVDataReader::reset() {
    std::lock_guard<std::mutex> guard(lock_);
    hasData_ = false;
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
    (void)request;
    if (!data || data->length() == 0) return;
    std::lock_guard<std::mutex> guard(lock_);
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
