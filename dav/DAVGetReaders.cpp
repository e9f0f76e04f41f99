#include "dav/DAVGetReaders.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "dav/DAVRequest.h"
#include "QuindleKit/AYError.h"

namespace {

constexpr uint32_t kStatusOK = 200;

// A write to a pipe or socket whose reader has gone raises SIGPIPE, which would end the host.
// The signal is held back on this thread for the write; one that the write raised is taken
// off again, so the failure comes back as EPIPE and nothing else changes for the process.
int writeWithoutSigpipe(int fd, const void* bytes, uint64_t length) {
    sigset_t pipeOnly, previous, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigemptyset(&pending);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    const bool masked = pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous) == 0;
    const int error = qk::writeAll(fd, bytes, length);
    if (masked) {
        if (error == EPIPE && !alreadyPending) {
            const timespec noWait{0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    return error;
}

}  // namespace

// --- ZV_DAVGetReader ---------------------------------------------------------------------------

void ZV_DAVGetReader::reset() {
    std::lock_guard guard(_lock);
    _failed = false;
    _data.clear();
}

bool ZV_DAVGetReader::acceptResponseWithHTTPStatusCode(ZV_DAVRequest& request, uint32_t statusCode) {
    (void)request;
    return statusCode == kStatusOK;
}

void ZV_DAVGetReader::readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) {
    {
        std::lock_guard guard(_lock);
        if (_failed || !data || _data.append(data)) return;
        // Out of memory: a partial body must not pass for the answer.
        _failed = true;
        _data.clear();
    }
    request.setError(ZV_AYError::errorWithDomain(ZV_AYPOSIXErrorDomain, ENOMEM));
}

qk::DataRef ZV_DAVGetReader::data() const {
    std::lock_guard guard(_lock);
    return _data.data();
}

// --- ZV__DAVGetToFileReader --------------------------------------------------------------------

ZV__DAVGetToFileReader::ZV__DAVGetToFileReader(qk::FileDescriptor fileHandle) : _fileHandle(std::move(fileHandle)) {
    struct stat status {};
    if (_fileHandle && fstat(_fileHandle.get(), &status) == 0 && S_ISREG(status.st_mode)) {
        const off_t offset = lseek(_fileHandle.get(), 0, SEEK_CUR);
        if (offset >= 0) _startOffset = static_cast<int64_t>(offset);
    }
}

void ZV__DAVGetToFileReader::reset() {
    std::lock_guard guard(_lock);
    if (!_fileHandle) return;  // closed at the end of a body: a new attempt fails with EBADF
    if (!_dirty) {
        _writeError = 0;
        return;
    }
    if (_startOffset >= 0 && ftruncate(_fileHandle.get(), static_cast<off_t>(_startOffset)) == 0 &&
        lseek(_fileHandle.get(), static_cast<off_t>(_startOffset), SEEK_SET) == _startOffset) {
        _written = 0;
        _dirty = false;
        _writeError = 0;
        return;
    }
    _writeError = ESPIPE;  // the bytes already out cannot be taken back
}

bool ZV__DAVGetToFileReader::acceptResponseWithHTTPStatusCode(ZV_DAVRequest& request, uint32_t statusCode) {
    (void)request;
    return statusCode == kStatusOK;
}

void ZV__DAVGetToFileReader::readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) {
    int error = 0;
    {
        std::lock_guard guard(_lock);
        if (data) {
            if (data->length() == 0) return;
            if (_writeError) {
                error = _writeError;
            } else if (!_fileHandle) {
                error = _writeError = EBADF;
            } else {
                _dirty = true;  // even a failed write may have put part of the chunk out
                error = _writeError = writeWithoutSigpipe(_fileHandle.get(), data->bytes(), data->length());
                if (!error) _written += data->length();
            }
        } else if (_fileHandle) {
            const int closeError = _fileHandle.close();
            error = _writeError ? _writeError : closeError;
        }
    }
    if (error) request.setError(ZV_AYError::errorWithDomain(ZV_AYPOSIXErrorDomain, error));
}

uint64_t ZV__DAVGetToFileReader::writtenLength() const {
    std::lock_guard guard(_lock);
    return _written;
}

bool ZV__DAVGetToFileReader::isOpen() const {
    std::lock_guard guard(_lock);
    return _fileHandle.valid();
}
