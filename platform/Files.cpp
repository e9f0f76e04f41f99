#include "platform/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

namespace qk {

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

int FileDescriptor::close() {
    if (fd_ < 0) return 0;
    const int fd = release();
    // Linux releases the descriptor even when close reports EINTR: never close it twice.
    if (::close(fd) != 0 && errno != EINTR) return errno;
    return 0;
}

namespace {

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

// Six characters for a unique name; the kernel's random source, the clock as a last resort.
std::string randomSuffix() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 20);
        for (auto& b : bytes) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            b = static_cast<unsigned char>(seed >> 56);
        }
    }
    std::string out;
    for (unsigned char b : bytes) out += alphabet[b % (sizeof alphabet - 1)];
    return out;
}

// A read-only shared mapping, unmapped with the object.
class MappedFile final : public Data {
public:
    MappedFile(void* address, uint64_t size) : address_(address), size_(size) {}
    ~MappedFile() override { munmap(address_, static_cast<size_t>(size_)); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const uint8_t* bytes() const override { return static_cast<const uint8_t*>(address_); }
    uint64_t length() const override { return size_; }
    std::string className() const override { return "Data"; }

private:
    void* address_;
    uint64_t size_;
};

}  // namespace

std::optional<CreatedFile> createTemporaryFile(const std::string& directory, const std::string& prefix) {
    std::string pattern = joinPath(directory, prefix + "XXXXXX");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkostemp creates the file exclusively with mode 0600 whatever the umask.
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return CreatedFile{FileDescriptor(fd), std::string(buffer.data())};
}

std::optional<CreatedFile> createUniqueFile(const std::string& directory, const std::string& prefix, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = joinPath(directory, prefix + randomSuffix());
        FileDescriptor fd = createFileExclusively(path, mode);
        if (fd) return CreatedFile{std::move(fd), std::move(path)};
        if (errno != EEXIST) return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

FileDescriptor createFileExclusively(const std::string& path, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return FileDescriptor(fd);
}

int renameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    // Only a file system (or kernel) without the flag falls back; every other answer stands.
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return error;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

int writeAll(int fd, const void* bytes, uint64_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(length, 1u << 30));
        const ssize_t n = ::write(fd, p, piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        p += n;
        length -= static_cast<uint64_t>(n);
    }
    return 0;
}

int removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

std::optional<FileIdentity> identityOfDescriptor(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

FileDescriptor pinFile(const std::string& path) {
    return FileDescriptor(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<FileIdentity> identityOfPath(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

DataRef mapDescriptorReadOnly(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return nullptr;
    const auto size = static_cast<uint64_t>(status.st_size);
    if (size == 0) return std::make_shared<const Data>();
    if (size > std::numeric_limits<size_t>::max()) return nullptr;
    void* address = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) return nullptr;
    return std::make_shared<const MappedFile>(address, size);
}

DataRef mapFileReadOnly(const std::string& path) {
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (raw < 0) return nullptr;
    FileDescriptor fd(raw);
    // The mapping outlives the descriptor.
    return mapDescriptorReadOnly(fd.get());
}

std::string expandTildeInPath(const std::string& path) {
    if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) return path;
    std::string home;
    if (const char* env = getenv("HOME"); env && *env) {
        home = env;
    } else {
        struct passwd entry {};
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    if (home.empty()) return path;
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    return home + path.substr(1);
}

std::string directoryOfPath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace qk
