/*
 * Classifies paths and lists, copies, removes and moves whole folder trees. The recursive helpers
 * work from an open folder descriptor: they read all its names first, examine each entry without
 * following links, and open subfolders relative to that descriptor. The public functions open the
 * root, start the matching helper and turn its outcome into an errno value (0 for success) or an
 * optional. A move is a rename where possible, and otherwise a copy followed by a removal.
 */
#include "platform/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/Files.h"
#include "platform/Log.h"

namespace qk {

namespace {

FileKind kindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Directory;
    if (S_ISLNK(mode)) return FileKind::SymbolicLink;
    return FileKind::Other;
}

std::string joinPath(const std::string& directory, const std::string& name) {
    // An empty directory yields the bare name, which stays relative; adding a slash would turn it
    // into a path from the root.
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The names of an open folder ("." and ".." left out), in byte order. nullopt (errno set) when
// it cannot be read. The descriptor stays the caller's.
std::optional<std::vector<std::string>> namesInDirectory(int dirFd) {
    // fdopendir() takes over the descriptor it is given and closedir() closes it, so the stream
    // gets a duplicate and dirFd stays open for the caller's later *at calls.
    const int copy = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    DirHandle dir(fdopendir(copy));
    if (!dir) {
        const int error = errno;
        ::close(copy);
        errno = error;
        return std::nullopt;
    }
    // A duplicate shares its read position with the original, so without this a folder that had
    // been read before would look empty or cut short.
    rewinddir(dir.get());
    std::vector<std::string> names;
    for (;;) {
        // readdir() returns null both at the end and on failure; only an errno cleared before each
        // call tells the two apart.
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (!entry) {
            if (errno != 0) return std::nullopt;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A folder below dirFd, opened without following a link in its place.
FileDescriptor openSubdirectory(int dirFd, const std::string& name) {
    return FileDescriptor(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Carries on past failures to remove as much as it can, and returns the first error met. An entry
// that is already gone (ENOENT) does not count, since that is the result wanted.
int removeBelow(int dirFd) {
    const auto names = namesInDirectory(dirFd);
    if (!names) return errno;
    int first = 0;
    for (const auto& name : *names) {
        struct stat status {};
        if (fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && first == 0) first = errno;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            // If the folder was replaced by a link after the status call, this open fails, so the
            // removal never descends into the link's target.
            FileDescriptor sub = openSubdirectory(dirFd, name);
            if (!sub) {
                if (first == 0) first = errno;
                continue;
            }
            if (const int error = removeBelow(sub.get()); error != 0 && first == 0) first = error;
            sub.reset();
            if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && first == 0) first = errno;
        } else if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT && first == 0) {
            first = errno;
        }
    }
    return first;
}

// Appends each folder before its contents, sorted within each folder only: a folder "a" holding
// "b" beside a file "a.txt" gives "a", "a/b", "a.txt". On failure, out keeps what was added so
// far.
bool enumerateBelow(int dirFd, const std::string& prefix, std::vector<TreeEntry>& out) {
    const auto names = namesInDirectory(dirFd);
    if (!names) return false;
    for (const auto& name : *names) {
        struct stat status {};
        if (fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone since the folder was read
            return false;
        }
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        const FileKind kind = kindOfMode(status.st_mode);
        out.push_back({relative, kind});
        if (kind != FileKind::Directory) continue;
        FileDescriptor sub = openSubdirectory(dirFd, name);
        if (!sub) return false;
        if (!enumerateBelow(sub.get(), relative, out)) return false;
    }
    return true;
}

// Copies the open regular file into a new file at to (created exclusively, with mode).
int copyOpenFile(int fromFd, const std::string& to, mode_t mode) {
    FileDescriptor out = createFileExclusively(to, mode);
    // Returns without unlinking: a file already at the target is not this call's to delete. The
    // failure paths below remove only the file created here.
    if (!out) return errno;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fromFd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because unlink() may overwrite errno.
            const int error = errno;
            ::unlink(to.c_str());
            return error;
        }
        if (n == 0) break;
        if (const int error = writeAll(out.get(), buffer, static_cast<uint64_t>(n)); error != 0) {
            ::unlink(to.c_str());
            return error;
        }
    }
    // Closed explicitly because some file systems report a failed write only at close; the copy
    // counts as good only after that.
    if (const int error = out.close(); error != 0) {
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

// Copies what fromDirFd holds into the existing folder to; links are skipped.
int copyBelow(int fromDirFd, const std::string& fromPath, const std::string& to) {
    const auto names = namesInDirectory(fromDirFd);
    if (!names) return errno;
    for (const auto& name : *names) {
        struct stat status {};
        // Unlike the listing, a copy stops at the first error, even for an entry that has just
        // vanished; copyTreeNoReplace() then discards the partial result.
        if (fstatat(fromDirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        const std::string source = joinPath(fromPath, name);
        const std::string target = joinPath(to, name);
        if (S_ISLNK(status.st_mode)) {
            logf("FileManager: skipped the symbolic link %@ (links are not followed)", source);
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            FileDescriptor sub = openSubdirectory(fromDirFd, name);
            if (!sub) return errno;
            // The mask keeps the permission bits and drops the file type. An existing target fails
            // with EEXIST, so folders are never merged.
            if (::mkdir(target.c_str(), status.st_mode & 07777) != 0) return errno;
            if (const int error = copyBelow(sub.get(), source, target); error != 0) return error;
        } else if (S_ISREG(status.st_mode)) {
            FileDescriptor in(openat(fromDirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!in) return errno;
            if (const int error = copyOpenFile(in.get(), target, status.st_mode & 07777); error != 0) return error;
        } else {
            logf("FileManager: skipped %@ (neither a file nor a folder)", source);
        }
    }
    return 0;
}

}  // namespace

// A dangling link is SymbolicLink here but None in kindOfPath(), which follows it. None stands for
// any failed lookup, not just a missing path.
FileKind kindOfPathNoFollow(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return FileKind::None;
    return kindOfMode(status.st_mode);
}

FileKind kindOfPath(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return FileKind::None;
    return kindOfMode(status.st_mode);
}

int createDirectory(const std::string& path, mode_t mode) { return ::mkdir(path.c_str(), mode) == 0 ? 0 : errno; }

std::optional<std::string> createPrivateTemporaryDirectory(const std::string& parent, const std::string& prefix) {
    // mkdtemp() replaces the six X's in place, so pattern ends up holding the real path. An empty
    // parent with prefix "job-" gives "./job-" and six characters.
    std::string pattern = joinPath(parent.empty() ? std::string(".") : parent, prefix + "XXXXXX");
    if (!mkdtemp(pattern.data())) return std::nullopt;
    return pattern;
}

int removeTree(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return errno;
    // A link given as the path is itself unlinked; what it points to is untouched.
    if (!S_ISDIR(status.st_mode)) return ::unlink(path.c_str()) == 0 ? 0 : errno;
    FileDescriptor dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return errno;
    const int below = removeBelow(dir.get());
    dir.reset();
    // When something inside could not be removed, rmdir() fails merely because the folder is not
    // empty, so the earlier error is returned as the real cause.
    if (::rmdir(path.c_str()) != 0) return below != 0 ? below : errno;
    return below;
}

std::optional<std::vector<TreeEntry>> enumerateTree(const std::string& root) {
    // A link given as the root is followed here, while links below it are listed but not entered.
    FileDescriptor dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::nullopt;
    std::vector<TreeEntry> entries;
    if (!enumerateBelow(dir.get(), std::string(), entries)) return std::nullopt;
    return entries;
}

int copyTreeNoReplace(const std::string& from, const std::string& to) {
    // An early refusal only: a target that appears after this check is still refused by the
    // exclusive create or by mkdir().
    if (pathExistsNoFollow(to)) return EEXIST;
    FileDescriptor source(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source) return errno;
    struct stat status {};
    if (fstat(source.get(), &status) != 0) return errno;
    if (S_ISREG(status.st_mode)) return copyOpenFile(source.get(), to, status.st_mode & 07777);
    if (!S_ISDIR(status.st_mode)) return EINVAL;
    // Owner access while it fills, the source's bits once complete.
    if (::mkdir(to.c_str(), 0700) != 0) return errno;
    int error = copyBelow(source.get(), from, to);
    // chmod() sets the exact bits, whereas the mode given to mkdir() is reduced by the umask.
    if (error == 0 && ::chmod(to.c_str(), status.st_mode & 07777) != 0) error = errno;
    // Reached only after the mkdir() above succeeded, so this removes a folder made by this call.
    if (error != 0) removeTree(to);
    return error;
}

int moveNoReplace(const std::string& from, const std::string& to) {
    const int error = renameNoReplace(from, to);
    // Only EXDEV, a rename across file systems, leads to copying; success and other errors are
    // returned as they are. If the final removal fails, the copy stays at the target while some of
    // the source can remain.
    if (error != EXDEV) return error;
    if (const int copied = copyTreeNoReplace(from, to); copied != 0) return copied;
    return removeTree(from);
}

}  // namespace qk
