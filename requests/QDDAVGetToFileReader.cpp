#include "requests/QDDAVGetToFileReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "QuindleKit/AYError.h"
#include "dav/DAVRequest.h"

namespace {

const char* const kTemporaryFolder = "/tmp";
const int kCreationAttempts = 25;

bool isSuccessStatus(uint32_t status) { return status >= 200 && status < 300; }

}  // namespace

std::string ZV__tempFilePrefix() {
    static const std::string prefix = [] {
        const time_t now = time(nullptr);
        const long long seconds = now == static_cast<time_t>(-1) ? 0 : static_cast<long long>(now);
        return ".QD_" + std::to_string(static_cast<unsigned>(getpid())) + ":" + std::to_string(seconds) + "l:";
    }();
    return prefix;
}

std::optional<std::string> ZV__baseName(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    std::string name = *path;
    if (name.empty()) return name;
    if (name.back() == '/') name.pop_back();
    const auto slash = name.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return name.substr(slash + 1);
}

std::shared_ptr<ZV__QDDAVGetToFileReader> ZV__QDDAVGetToFileReader::initWithSourcePath(
    const std::string& sourcePath, const std::optional<std::string>& localDestination) {
    std::optional<std::string> destination;
    if (localDestination) destination = qk::expandTildeInPath(*localDestination);
    auto reader = std::make_shared<ZV__QDDAVGetToFileReader>(Private{}, sourcePath, std::move(destination));
    std::lock_guard<std::mutex> guard(reader->lock_);
    if (!reader->_makeFiles() && !reader->useTempFile_) return nullptr;
    return reader;
}

ZV__QDDAVGetToFileReader::ZV__QDDAVGetToFileReader(Private, std::string sourcePath,
                                                   std::optional<std::string> destination)
    : useTempFile_(!destination), source_(std::move(sourcePath)), destination_(std::move(destination)) {}

ZV__QDDAVGetToFileReader::~ZV__QDDAVGetToFileReader() {
    std::lock_guard<std::mutex> guard(lock_);
    _discardOwnedFiles();
}

bool ZV__QDDAVGetToFileReader::_makeFiles() {
    localPath_.reset();
    standardReader_.reset();
    mappedData_.reset();
    stagingPath_.reset();
    reservation_.reset();
    reservationFd_.reset();
    committed_.reset();
    committedPin_.reset();
    fileHandle_.reset();
    statusCode_ = 0;
    ended_ = false;
    unavailableError_ = 0;
    writeError_ = 0;

    if (useTempFile_) {
        for (int attempt = 0; attempt < kCreationAttempts; ++attempt) {
            auto created = qk::createTemporaryFile(kTemporaryFolder, ZV__tempFilePrefix());
            if (!created) continue;
            localPath_ = std::move(created->path);
            fileHandle_ = std::move(created->fd);
            return true;
        }
        // The host still gets the bytes, from memory.
        standardReader_ = ZV__QDDAVDataReader::reader();
        return false;
    }

    // The destination is reserved by creating it exclusively (an existing file is never
    // opened); the body goes to a file beside it so that it reaches the destination whole.
    const std::string& destination = *destination_;
    qk::FileDescriptor reservation;
    for (int attempt = 0; attempt < kCreationAttempts && !reservation; ++attempt)
        reservation = qk::createFileExclusively(destination, 0666);
    if (!reservation) return false;
    auto identity = qk::identityOfDescriptor(reservation.get());
    if (!identity) return false;
    auto staging = qk::createUniqueFile(qk::directoryOfPath(destination), ZV__tempFilePrefix(), 0666);
    if (!staging) {
        const int error = errno;
        if (qk::identityOfPath(destination) == identity) qk::removeFile(destination);
        errno = error;
        return false;
    }
    reservation_ = identity;
    reservationFd_ = std::move(reservation);
    stagingPath_ = std::move(staging->path);
    fileHandle_ = std::move(staging->fd);
    localPath_ = destination;
    return true;
}

void ZV__QDDAVGetToFileReader::_discardOwnedFiles() {
    fileHandle_.reset();
    if (useTempFile_) {
        // Once a data object exists the file is its to remove, when the last holder lets go.
        if (localPath_ && !mappedData_) qk::removeFile(*localPath_);
        return;
    }
    if (stagingPath_) qk::removeFile(*stagingPath_);
    stagingPath_.reset();
    // Only the files this reader put at the destination; never one that replaced them.
    if (localPath_ && reservation_ && qk::identityOfPath(*localPath_) == reservation_) qk::removeFile(*localPath_);
    reservation_.reset();
    reservationFd_.reset();
}

void ZV__QDDAVGetToFileReader::reset() {
    std::lock_guard<std::mutex> guard(lock_);
    // A download under way into its file beside the destination starts over in the same file:
    // nobody maps that file, and the destination stays reserved.
    if (!useTempFile_ && fileHandle_ && stagingPath_ && reservation_ && !ended_) {
        if (ftruncate(fileHandle_.get(), 0) == 0 && lseek(fileHandle_.get(), 0, SEEK_SET) == 0) {
            statusCode_ = 0;
            writeError_ = 0;
            return;
        }
    }
    // Everything else is made afresh. A finished destination file goes first, as the new
    // attempt recreates it; a temporary file that is mapped is never truncated under its
    // readers.
    _discardOwnedFiles();
    if (!useTempFile_ && committed_ && localPath_ && qk::identityOfPath(*localPath_) == committed_)
        qk::removeFile(*localPath_);
    if (!_makeFiles() && !useTempFile_) unavailableError_ = errno ? errno : EEXIST;
}

bool ZV__QDDAVGetToFileReader::acceptResponseWithHTTPStatusCode(ZV_DAVRequest& request, uint32_t statusCode) {
    std::shared_ptr<ZV__QDDAVDataReader> memory;
    {
        std::lock_guard<std::mutex> guard(lock_);
        statusCode_ = statusCode;
        memory = standardReader_;
    }
    if (memory) memory->acceptResponseWithHTTPStatusCode(request, statusCode);
    return true;
}

int ZV__QDDAVGetToFileReader::_finishDestination(bool success) {
    int error = 0;
    std::optional<qk::FileIdentity> written;
    qk::FileDescriptor pin;
    const bool hadFile = fileHandle_.valid();
    if (hadFile) {
        written = qk::identityOfDescriptor(fileHandle_.get());
        if (stagingPath_) pin = qk::pinFile(*stagingPath_);
        if (!pin || qk::identityOfDescriptor(pin.get()) != written) written.reset();
        error = fileHandle_.close();
    }
    if (success && !error && !written) error = hadFile ? EIO : (unavailableError_ ? unavailableError_ : EBADF);
    if (success && !error && written && stagingPath_ && localPath_) {
        // The reservation gives up the name only when it is still ours; a file someone else
        // put there makes the no-replace rename fail instead of being overwritten.
        if (reservation_ && qk::identityOfPath(*localPath_) == reservation_) qk::removeFile(*localPath_);
        reservation_.reset();
        reservationFd_.reset();
        error = qk::renameNoReplace(*stagingPath_, *localPath_);
        if (!error) {
            stagingPath_.reset();
            committed_ = written;
            committedPin_ = std::move(pin);
            return 0;
        }
    }
    // A refused status or a failure: nothing of this answer stays at the destination.
    _discardOwnedFiles();
    return error;
}

void ZV__QDDAVGetToFileReader::readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) {
    std::shared_ptr<ZV__QDDAVDataReader> memory;
    int error = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        memory = standardReader_;
        if (!memory) {
            if (data) {
                // The body of an error answer is of no use at a destination.
                const bool wanted = useTempFile_ || isSuccessStatus(statusCode_);
                if (wanted && data->length() > 0) {
                    if (writeError_)  // the file has a hole now: nothing more goes into it
                        error = writeError_;
                    else if (!fileHandle_)
                        error = unavailableError_ ? unavailableError_ : EBADF;
                    else
                        error = writeError_ = qk::writeAll(fileHandle_.get(), data->bytes(), data->length());
                }
            } else if (!ended_) {
                ended_ = true;
                if (useTempFile_) {
                    error = fileHandle_.close();
                } else {
                    // A body that could not all be written never reaches the destination.
                    error = _finishDestination(isSuccessStatus(statusCode_) && !writeError_);
                }
                if (writeError_) error = writeError_;
            }
        }
    }
    if (memory) {
        memory->readResponseBody(request, data);
        return;
    }
    if (error) request.setError(ZV_AYError::errorWithDomain(ZV_AYPOSIXErrorDomain, error));
}

qk::DataRef ZV__QDDAVGetToFileReader::data() const {
    std::shared_ptr<ZV__QDDAVDataReader> memory;
    {
        std::lock_guard<std::mutex> guard(lock_);
        memory = standardReader_;
        if (!memory) {
            if (!useTempFile_) {
                if (committed_ && localPath_) return qk::mapFileReadOnly(*localPath_);
                if (reservation_) return std::make_shared<const qk::Data>();
                return nullptr;
            }
            if (!localPath_) return nullptr;
            if (!mappedData_) {
                mappedData_ = ZV_QDDataFromFile::dataWithLocalFile(*localPath_);
            } else {
                mappedData_->reinitialize();
            }
            return mappedData_;
        }
    }
    return memory->data();
}

std::optional<std::string> ZV__QDDAVGetToFileReader::localPath() const {
    std::lock_guard<std::mutex> guard(lock_);
    return localPath_;
}

std::shared_ptr<ZV_QDDataFromFile> ZV__QDDAVGetToFileReader::mappedData() const {
    std::lock_guard<std::mutex> guard(lock_);
    return mappedData_;
}

bool ZV__QDDAVGetToFileReader::_keepsBodyInMemory() const {
    std::lock_guard<std::mutex> guard(lock_);
    return standardReader_ != nullptr;
}

std::optional<std::string> ZV__QDDAVGetToFileReader::_writingPath() const {
    std::lock_guard<std::mutex> guard(lock_);
    if (!fileHandle_) return std::nullopt;
    return useTempFile_ ? localPath_ : stagingPath_;
}
