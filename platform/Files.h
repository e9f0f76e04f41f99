// Local files as the library makes them: private temporary files, destinations that never
// replace what is already there, renames that refuse to overwrite, and read-only mappings.
// Every descriptor is opened close-on-exec so that a program the host launches inherits none.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "QuindleKit/Data.h"

namespace qk {

// An owned file descriptor, closed with the object.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the current descriptor (if any) and takes fd.
    void reset(int fd = -1);
    // Closes now; 0, or the errno of a failed close (a late write error shows here).
    int close();

private:
    int fd_ = -1;
};

// A file just made, open for writing, and its path.
struct CreatedFile {
    FileDescriptor fd;
    std::string path;
};

// A new file in directory whose name begins with prefix, made by mkostemp: mode 0600, opened
// read-write and close-on-exec. nullopt (errno set) when none can be made.
std::optional<CreatedFile> createTemporaryFile(const std::string& directory, const std::string& prefix);

// A new file in directory whose name begins with prefix, created exclusively with mode
// (less the umask), write-only and close-on-exec; the name is drawn until an unused one is
// found. For files that will become a host's file (so they get the host's usual mode).
std::optional<CreatedFile> createUniqueFile(const std::string& directory, const std::string& prefix,
                                            mode_t mode = 0666);

// Creates path exclusively (it must not exist, not even as a dangling link), write-only,
// close-on-exec, with mode less the umask. An invalid descriptor (errno set) on failure.
FileDescriptor createFileExclusively(const std::string& path, mode_t mode = 0666);

// Renames from to to only when to does not exist: renameat2 with RENAME_NOREPLACE, or, where
// the file system does not offer it, a hard link followed by removing from. 0 or an errno
// (EEXIST when to exists).
int renameNoReplace(const std::string& from, const std::string& to);

// Writes all of the bytes (retrying short writes and interruptions); 0 or an errno.
int writeAll(int fd, const void* bytes, uint64_t length);

// Removes a file; 0 or an errno. Never removes a directory.
int removeFile(const std::string& path);

// Device and inode of a file, to tell later whether a path still names the file we made.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// While a descriptor of the file stays open its inode number cannot be given to a new file,
// so a comparison with a path stays meaningful: keep one open (pinFile) as long as it matters.
std::optional<FileIdentity> identityOfDescriptor(int fd);
// A descriptor that only holds on to the file at path (O_PATH; a link itself is not followed).
FileDescriptor pinFile(const std::string& path);
// Of the path itself (a link is not followed).
std::optional<FileIdentity> identityOfPath(const std::string& path);

// A read-only mapping of the whole file at path, or of the open descriptor; an empty file
// gives empty data (not a failure). nullptr when the file cannot be opened or mapped.
DataRef mapFileReadOnly(const std::string& path);
DataRef mapDescriptorReadOnly(int fd);

// A leading "~" or "~/" becomes the home folder ($HOME, else the password database).
std::string expandTildeInPath(const std::string& path);

// The folder part of a path: "a/b" -> "a", "b" -> ".", "/b" -> "/".
std::string directoryOfPath(const std::string& path);

}  // namespace qk
