// The file-manager view of the storage session: synchronous calls with plain answers, and
// whole files and trees copied between the local file system and the disk.

#include "QuindleKit/ZVKovraSession.h"

bool ZV_ZVKovraSession::fileExistsAtPath(const std::optional<std::string>& path) {
    (void)path; return false;
}

bool ZV_ZVKovraSession::fileExistsAtPath(const std::optional<std::string>& path, bool* isDirectory) {
    (void)path; (void)isDirectory; return false;
}

bool ZV_ZVKovraSession::removeFileAtPath(const std::optional<std::string>& path, const qk::ObjectRef& handler) {
    (void)path; (void)handler; return false;
}

bool ZV_ZVKovraSession::createFileAtPath(const std::optional<std::string>& path, qk::DataRef contents, const std::optional<qk::Dictionary>& attributes) {
    (void)path; (void)contents; (void)attributes; return false;
}

bool ZV_ZVKovraSession::createDirectoryAtPath(const std::optional<std::string>& path, const std::optional<qk::Dictionary>& attributes) {
    (void)path; (void)attributes; return false;
}

std::optional<std::vector<std::string>> ZV_ZVKovraSession::directoryContentsAtPath(const std::optional<std::string>& path) {
    (void)path; return std::nullopt;
}

qk::DataRef ZV_ZVKovraSession::contentsAtPath(const std::optional<std::string>& path) {
    (void)path; return nullptr;
}

bool ZV_ZVKovraSession::copyPath(const std::optional<std::string>& source, const std::optional<std::string>& toPath, const qk::ObjectRef& handler) {
    (void)source; (void)toPath; (void)handler; return false;
}

bool ZV_ZVKovraSession::movePath(const std::optional<std::string>& source, const std::optional<std::string>& toPath, const qk::ObjectRef& handler) {
    (void)source; (void)toPath; (void)handler; return false;
}

bool ZV_ZVKovraSession::_uploadPath(const std::optional<std::string>& localPath, const std::optional<std::string>& toPath) {
    (void)localPath; (void)toPath; return false;
}

bool ZV_ZVKovraSession::_uploadLocalFileAtPath(const std::string& localPath, const std::string& toPath) {
    (void)localPath; (void)toPath; return false;
}

bool ZV_ZVKovraSession::_downloadPath(const std::optional<std::string>& remotePath, const std::optional<std::string>& toPath) {
    (void)remotePath; (void)toPath; return false;
}

bool ZV_ZVKovraSession::_downloadFile(const std::string& remotePath, const std::string& toPath) {
    (void)remotePath; (void)toPath; return false;
}

bool ZV_ZVKovraSession::_downloadDir(const std::string& remotePath, const std::string& toPath) {
    (void)remotePath; (void)toPath; return false;
}

std::optional<qk::Array> ZV_ZVKovraSession::_detailedContentsAtPath(const std::string& remotePath) {
    (void)remotePath; return std::nullopt;
}

bool ZV_ZVKovraSession::_synchronousTransactionStatus(const std::shared_ptr<ZV_AYOperation>& request, bool requiringResult) {
    (void)request; (void)requiringResult; return false;
}

std::optional<std::string> _removeTrailingSlash(const std::optional<std::string>& path) { return path; }
std::optional<std::string> ZV__lastPathComponent(const std::optional<std::string>& path) { return path; }
std::string& _getPathPrefix(std::string& path) { return path; }
