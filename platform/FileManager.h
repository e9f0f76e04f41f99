// Local file-system work of the storage session's file-manager view: kinds of files, private
// temporary folders, whole trees enumerated, copied, moved and removed. Nothing here follows a
// symbolic link inside a tree (a link to a folder could loop, or lead out of the tree) and
// nothing replaces a file or folder that is already there.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qk {

enum class FileKind { None, Regular, Directory, SymbolicLink, Other };

// The kind of path itself (a final link is not followed: it is SymbolicLink, also when it
// dangles). None when nothing is there (or it cannot be examined).
FileKind kindOfPathNoFollow(const std::string& path);
// The kind of what path leads to, a final link followed (a dangling link is None).
FileKind kindOfPath(const std::string& path);
// Whether anything is at path, a dangling link included.
inline bool pathExistsNoFollow(const std::string& path) { return kindOfPathNoFollow(path) != FileKind::None; }

// mkdir with mode (less the umask); 0 or an errno (EEXIST when anything is there).
int createDirectory(const std::string& path, mode_t mode = 0777);

// A new folder in parent whose name begins with prefix, made by mkdtemp (mode 0700, so only
// this user can look inside while it fills). nullopt (errno set) when none can be made.
std::optional<std::string> createPrivateTemporaryDirectory(const std::string& parent, const std::string& prefix);

// Removes path and, for a folder, everything below it; a link is removed, never followed.
// 0, or the errno of the first failure (what could be removed is gone).
int removeTree(const std::string& path);

struct TreeEntry {
    std::string relativePath;  // "a", "a/b.txt": below the root, no leading or trailing "/"
    FileKind kind = FileKind::None;
};
// Every entry below root, a folder before what it holds; links are listed (as SymbolicLink)
// and not entered. The names of one folder come in byte order, so a walk is repeatable.
// nullopt (errno set) when root is not a folder or a folder below it cannot be read.
std::optional<std::vector<TreeEntry>> enumerateTree(const std::string& root);

// Copies a file or a whole tree to to, which must not exist (EEXIST otherwise; nothing is
// written then). Files are created exclusively with the source's permission bits; links below
// the root are skipped with one log line each. A failed copy removes what it made. 0 or an
// errno.
int copyTreeNoReplace(const std::string& from, const std::string& to);

// Moves a file or tree to to, which must not exist (EEXIST otherwise): a no-replace rename;
// across file systems a copy (as above) and then the removal of the source. 0 or an errno.
int moveNoReplace(const std::string& from, const std::string& to);

}  // namespace qk
