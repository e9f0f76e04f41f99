// The file-manager view of the storage session: synchronous calls with plain answers, and
// whole files and trees copied between the local file system and the disk.
//
// Local names of a download come from the members' hrefs, one segment each, and never from
// what the server calls them: a listing whose member would land outside the destination
// (an empty name, ".", "..", a "/" or NUL in the name, an href that is no child of the
// collection) fails the download. Downloads are written into a private folder beside the
// destination (same file system, so the final rename cannot fail for crossing one) and moved
// into place without replacing anything.
#include "QuindleKit/ZVKovraSession.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "dav/DAVMultiStatus.h"
#include "dav/DAVSession.h"
#include "dav/DAVStandardRequests.h"
#include "platform/FileManager.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "QuindleKit/URL.h"
#include "QuindleKit/ZVKeys.h"
#include "QuindleKit/ZVResourceKeys.h"
#include "QuindleKit/ZVTransaction.h"
#include "requests/QDDAVGetToFileReader.h"
#include "requests/QDDAVPropertyRequests.h"
#include "requests/QDDAVRequests.h"
#include "storage/KovraSessionPaths.h"

namespace {

const char* const kOverwriteHeader = "Overwrite";

qk::Array extendedAttributeList() {
    qk::Array properties;
    for (const auto& name : ZV__extendedAttributes()) properties.emplace_back(name);
    return properties;
}

bool isSuccessStatus(uint32_t status) { return status >= 200 && status <= 299; }

// A request dispatched on this thread that ended without error and with a 2xx status.
bool endedWithSuccess(const ZV_DAVRequest& request) {
    return !request.error() && isSuccessStatus(request.httpStatusCode());
}

// The decoded segments of an escaped URL path; one trailing empty segment (a collection's
// "/") is dropped. nullopt when an escape is malformed.
std::optional<std::vector<std::string>> decodedSegments(std::string_view rawPath) {
    std::vector<std::string> segments;
    size_t start = 0;
    for (;;) {
        const size_t slash = rawPath.find('/', start);
        const std::string_view raw =
            rawPath.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        auto decoded = qk::URL::decodePercentEscapes(raw);
        if (!decoded) return std::nullopt;
        segments.push_back(std::move(*decoded));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (segments.size() > 1 && segments.back().empty()) segments.pop_back();
    return segments;
}

// A name that stays one entry inside the folder it is joined to.
bool isSafeLocalName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

struct DownloadMember {
    std::string name;
    bool isCollection = false;
};

// The members of a listing as a download names them locally: the last segment of each
// member's href. nullopt when the listing failed or names anything the download must not
// write (logged, with the offending name made printable).
std::optional<std::vector<DownloadMember>> membersForDownload(const ZV_DAVListMembers& request) {
    const auto target = decodedSegments(request.uri());
    const auto responses = DAVMultiStatusRequest::responses(request);
    if (!target || !responses) return std::nullopt;
    std::vector<DownloadMember> members;
    size_t selfCount = 0;
    for (const auto& entry : *responses) {
        auto response = std::dynamic_pointer_cast<ZV_DAVPropFindResponse>(entry);
        if (!response || !response->href()) {
            qk::logf("ZVKovraSession: the listing of %@ has a member without an href; download refused",
                     ZV_KovraSessionPathRule::printable(request.uri()));
            return std::nullopt;
        }
        const std::string& rawPath = response->href()->rawPath();
        const auto segments = decodedSegments(rawPath);
        if (segments && *segments == *target) {
            // The collection itself; named twice, the listing cannot be trusted.
            if (++selfCount > 1) {
                qk::logf("ZVKovraSession: the listing of %@ names the collection twice; download refused",
                         ZV_KovraSessionPathRule::printable(request.uri()));
                return std::nullopt;
            }
            continue;
        }
        const bool child = segments && segments->size() == target->size() + 1 &&
                           std::equal(target->begin(), target->end(), segments->begin());
        if (!child || !isSafeLocalName(segments->back())) {
            qk::logf("ZVKovraSession: the listing of %@ names %@, which is no plain member; download refused",
                     ZV_KovraSessionPathRule::printable(request.uri()), ZV_KovraSessionPathRule::printable(rawPath));
            return std::nullopt;
        }
        const qk::Dictionary infos = ZV__getInfosFromPoperties(*response, segments->back());
        const qk::Value* collection = infos.find(ZV_DAVIsCollectionInfo);
        members.push_back({segments->back(), collection && collection->boolIf() && *collection->boolIf()});
    }
    return members;
}

// The listing request of a service path (hidden names too), run on this thread.
ZV_QDDAVListMembers::Ref runListing(const std::shared_ptr<ZV_DAVSession>& session, const std::string& servicePath) {
    auto request = ZV_QDDAVListMembers::listMembersRequestWithSession(session, servicePath, true);
    if (!request) return nullptr;
    request->dispatch();
    if (request->error() || request->httpStatusCode() != 207) return nullptr;
    return request;
}

std::string joinRemote(const std::string& parent, const std::string& name) {
    return !parent.empty() && parent.back() == '/' ? parent + name : parent + "/" + name;
}

// Whether a local path counts as the local side of a copy or move.
bool existsLocally(const std::string& path) { return !path.empty() && qk::pathExistsNoFollow(path); }

}  // namespace

// --- Remote operations ----------------------------------------------------------------------

bool ZV_ZVKovraSession::_synchronousTransactionStatus(const std::shared_ptr<ZV_AYOperation>& request,
                                                      bool requiringResult) {
    if (!request) return false;
    // Synchronous and without the delegate whatever the session's mode: the caller blocks for
    // the answer, and nobody else is told.
    auto transaction = ZV_ZVTransaction::_transactionWithRequest(request, true, {});
    if (!transaction) return false;
    transaction->_setPreHandler([this](const ZV_ZVTransactionRef& t) { _checkPreAuth(t); }, selfRef());
    if (requiringResult) transaction->_setResultRequired(true);
    transaction->_dispatch();
    return transaction->isSuccessful();
}

bool ZV_ZVKovraSession::fileExistsAtPath(const std::optional<std::string>& path) { return resourceExistsAtPath(path); }

bool ZV_ZVKovraSession::fileExistsAtPath(const std::optional<std::string>& path, bool* isDirectory) {
    if (isDirectory) *isDirectory = false;
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return false;
    const auto request =
        ZV_QDDAVGetProps::getPropsRequestWithSession(_sessionData(), *servicePath, extendedAttributeList());
    // The answer is read from the request itself, so no result is required of the transaction.
    if (!request || !_synchronousTransactionStatus(request, false)) return false;
    const auto infos = request->infos();
    if (!infos) return false;
    if (isDirectory) {
        const qk::Value* collection = infos->find(ZV_kZVIsCollection);
        *isDirectory = collection && collection->boolIf() && *collection->boolIf();
    }
    return true;
}

bool ZV_ZVKovraSession::removeFileAtPath(const std::optional<std::string>& path, const qk::ObjectRef& handler) {
    (void)handler;
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return false;
    return _synchronousTransactionStatus(
        ZV_QDDAVDelete::deleteRequestWithSession(_sessionData(), *servicePath, _lockTokenForURI(*servicePath)), false);
}

bool ZV_ZVKovraSession::createFileAtPath(const std::optional<std::string>& path, qk::DataRef contents,
                                         const std::optional<qk::Dictionary>& attributes) {
    (void)attributes;
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return false;
    // No contents make an empty file.
    if (!contents) contents = std::make_shared<qk::Data>();
    try {
        return _synchronousTransactionStatus(
            ZV_QDDAVPut::putRequestWithSession(_sessionData(), std::move(contents), *servicePath, false, 0, 0,
                                               _lockTokenForURI(*servicePath)),
            false);
    } catch (const std::exception&) {
        return false;
    }
}

bool ZV_ZVKovraSession::createDirectoryAtPath(const std::optional<std::string>& path,
                                              const std::optional<qk::Dictionary>& attributes) {
    (void)attributes;
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return false;
    return _synchronousTransactionStatus(
        ZV_QDDAVMkcol::mkcolRequestWithSession(_sessionData(), *servicePath, _lockTokenForURI(*servicePath)), false);
}

std::optional<std::vector<std::string>> ZV_ZVKovraSession::directoryContentsAtPath(
    const std::optional<std::string>& path) {
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return std::nullopt;
    const auto request = runListing(_sessionData(), *servicePath);
    const auto members = request ? request->members() : std::nullopt;
    if (!members || members->empty()) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(members->size());
    for (const auto& member : *members) {
        const qk::Dictionary* infos = member.dictionaryIf();
        const std::string* name = infos ? infos->stringFor(ZV_kZVDisplayName) : nullptr;
        if (name) names.push_back(*name);
    }
    if (names.empty()) return std::nullopt;
    return names;
}

qk::DataRef ZV_ZVKovraSession::contentsAtPath(const std::optional<std::string>& path) {
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return nullptr;
    try {
        const auto request = ZV_QDDAVGet::getRequestWithSession(_sessionData(), *servicePath, std::nullopt, false, 0,
                                                                0, std::nullopt);
        if (!request) return nullptr;
        request->dispatch();
        if (!endedWithSuccess(*request)) return nullptr;
        return request->data();
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::optional<qk::Array> ZV_ZVKovraSession::_detailedContentsAtPath(const std::string& remotePath) {
    const auto servicePath = _kovraPathForURI(remotePath);
    if (!servicePath) return std::nullopt;
    const auto request = runListing(_sessionData(), *servicePath);
    if (!request) return std::nullopt;
    return request->members();
}

// --- Copy and move ------------------------------------------------------------------------------

namespace {

enum class Side { Local, Remote };

Side sideOfSource(const std::string& source) { return existsLocally(source) ? Side::Local : Side::Remote; }

// A destination is local when its parent exists locally; one without a parent (no "/", or
// directly below the root) is remote.
Side sideOfDestination(const std::string& destination) {
    std::string parent = destination;
    _getPathPrefix(parent);
    return existsLocally(parent) ? Side::Local : Side::Remote;
}

// COPY or MOVE within the disk, refusing to replace an existing destination ("Overwrite: F").
bool transferWithinDisk(ZV_ZVKovraSession& session, const std::string& source, const std::string& destination,
                        bool move) {
    const auto sourcePath = session._kovraPathForURI(source), destinationPath = session._kovraPathForURI(destination);
    if (!sourcePath || !destinationPath) return false;
    const auto storage = session._sessionData();
    const auto destinationToken = session._lockTokenForURI(*destinationPath);
    std::shared_ptr<ZV_DAVRequest> request;
    if (move)
        request = ZV_QDDAVMove::moveRequestWithSession(storage, *sourcePath, *destinationPath,
                                                       session._lockTokenForURI(*sourcePath), destinationToken);
    else
        request = ZV_QDDAVCopy::copyRequestWithSession(storage, *sourcePath, *destinationPath, destinationToken);
    if (!request) return false;
    request->setHeader(kOverwriteHeader, "F");
    return session._synchronousTransactionStatus(request, false);
}

}  // namespace

bool ZV_ZVKovraSession::copyPath(const std::optional<std::string>& source, const std::optional<std::string>& toPath,
                                 const qk::ObjectRef& handler) {
    (void)handler;
    if (!source || !toPath) return false;
    const Side from = sideOfSource(*source), to = sideOfDestination(*toPath);
    if (from == Side::Local && to == Side::Local) return qk::copyTreeNoReplace(*source, *toPath) == 0;
    if (from == Side::Local) return _uploadPath(source, toPath);
    if (to == Side::Local) return _downloadPath(source, toPath);
    return transferWithinDisk(*this, *source, *toPath, false);
}

bool ZV_ZVKovraSession::movePath(const std::optional<std::string>& source, const std::optional<std::string>& toPath,
                                 const qk::ObjectRef& handler) {
    (void)handler;
    if (!source || !toPath) return false;
    const Side from = sideOfSource(*source), to = sideOfDestination(*toPath);
    if (from == Side::Local && to == Side::Local) return qk::moveNoReplace(*source, *toPath) == 0;
    // Between the two sides a move transfers as a copy does and leaves the source in place.
    if (from == Side::Local) return _uploadPath(source, toPath);
    if (to == Side::Local) return _downloadPath(source, toPath);
    return transferWithinDisk(*this, *source, *toPath, true);
}

// --- Upload -------------------------------------------------------------------------------------

bool ZV_ZVKovraSession::_uploadLocalFileAtPath(const std::string& localPath, const std::string& toPath) {
    const auto servicePath = _kovraPathForURI(toPath);
    if (!servicePath) return false;
    try {
        return _synchronousTransactionStatus(ZV_QDDAVPut::putRequestWithSessionFile(
                                                 _sessionData(), localPath, *servicePath, _lockTokenForURI(*servicePath)),
                                             false);
    } catch (const std::exception&) {
        return false;  // a file that cannot be read (logged by the request)
    }
}

bool ZV_ZVKovraSession::_uploadPath(const std::optional<std::string>& localPath,
                                    const std::optional<std::string>& toPath) {
    if (!localPath || !toPath) return false;
    const std::string local = _removeTrailingSlash(localPath).value_or(std::string());
    const std::string remote = _removeTrailingSlash(toPath).value_or(std::string());
    // The root the caller names is taken as it leads (a link to it is the caller's choice).
    const qk::FileKind kind = qk::kindOfPath(*localPath);
    if (kind != qk::FileKind::Regular && kind != qk::FileKind::Directory) return false;

    // Only a destination known to be absent is written: a probe that fails for another reason
    // (network, authentication, a server fault) is no evidence that nothing is there.
    const auto servicePath = _kovraPathForURI(remote);
    if (!servicePath) return false;
    const auto probe = ZV_QDDAVGetProps::getPropsRequestWithSession(_sessionData(), *servicePath, std::nullopt);
    if (!probe) return false;
    if (_synchronousTransactionStatus(probe, false)) return false;  // already there
    if (probe->httpStatusCode() != 404) return false;

    // A single file: a PUT that failed made nothing of ours, so nothing is removed.
    if (kind == qk::FileKind::Regular) return _uploadLocalFileAtPath(local, remote);

    if (!createDirectoryAtPath(remote, std::nullopt)) return false;
    bool ok = true;
    const auto entries = qk::enumerateTree(local);
    if (!entries) ok = false;
    for (size_t i = 0; ok && i < entries->size(); ++i) {
        const qk::TreeEntry& entry = (*entries)[i];
        const std::string localEntry = local + "/" + entry.relativePath;
        const std::string remoteEntry = remote + "/" + entry.relativePath;
        switch (entry.kind) {
            case qk::FileKind::Directory:
                ok = qk::kindOfPathNoFollow(localEntry) == qk::FileKind::Directory &&
                     createDirectoryAtPath(remoteEntry, std::nullopt);
                break;
            case qk::FileKind::Regular:
                ok = qk::kindOfPathNoFollow(localEntry) == qk::FileKind::Regular &&
                     _uploadLocalFileAtPath(localEntry, remoteEntry);
                break;
            case qk::FileKind::SymbolicLink:
                // A link to a folder could loop or lead out of the tree; none is followed.
                qk::logf("ZVKovraSession: upload of %@ skipped the symbolic link %@",
                         ZV_KovraSessionPathRule::printable(local),
                         ZV_KovraSessionPathRule::printable(entry.relativePath));
                break;
            default:
                qk::logf("ZVKovraSession: upload of %@ skipped %@ (neither a file nor a folder)",
                         ZV_KovraSessionPathRule::printable(local),
                         ZV_KovraSessionPathRule::printable(entry.relativePath));
                break;
        }
    }
    if (ok) return true;
    // The collection this call made, with what it put below it.
    removeFileAtPath(remote, nullptr);
    return false;
}

// --- Download -----------------------------------------------------------------------------------

bool ZV_ZVKovraSession::_downloadFile(const std::string& remotePath, const std::string& toPath) {
    const auto servicePath = _kovraPathForURI(remotePath);
    if (!servicePath) return false;
    try {
        // Straight into the local file (created exclusively; filled only by a complete 2xx
        // answer), so a large file never has to fit in memory.
        const auto request = ZV_QDDAVGet::getRequestWithSession(_sessionData(), *servicePath, std::nullopt, false, 0,
                                                                0, toPath);
        if (!request || !request->readerInitialized()) return false;
        if (!_synchronousTransactionStatus(request, false)) return false;
        return isSuccessStatus(request->httpStatusCode()) &&
               qk::kindOfPathNoFollow(toPath) == qk::FileKind::Regular;
    } catch (const std::exception&) {
        return false;
    }
}

bool ZV_ZVKovraSession::_downloadDir(const std::string& remotePath, const std::string& toPath) {
    const auto servicePath = _kovraPathForURI(remotePath);
    if (!servicePath) return false;
    const auto request = runListing(_sessionData(), *servicePath);
    if (!request) return false;
    const auto members = membersForDownload(*request);
    if (!members) return false;
    if (qk::createDirectory(toPath) != 0) return false;
    for (const auto& member : *members) {
        const std::string remote = joinRemote(remotePath, member.name);
        const std::string local = toPath + "/" + member.name;
        if (!(member.isCollection ? _downloadDir(remote, local) : _downloadFile(remote, local))) return false;
    }
    return true;
}

bool ZV_ZVKovraSession::_downloadPath(const std::optional<std::string>& remotePath,
                                      const std::optional<std::string>& toPath) {
    if (!remotePath || !toPath) return false;
    const std::string destination = _removeTrailingSlash(toPath).value_or(std::string());
    const auto name = ZV__lastPathComponent(destination);
    if (destination.empty() || !name || !isSafeLocalName(*name)) return false;
    if (qk::pathExistsNoFollow(destination)) return false;
    bool isCollection = false;
    if (!fileExistsAtPath(remotePath, &isCollection)) return false;

    // Beside the destination: the final rename stays on one file system.
    const auto folder = qk::createPrivateTemporaryDirectory(qk::directoryOfPath(destination), ZV__tempFilePrefix());
    if (!folder) return false;
    const std::string target = *folder + "/" + *name;
    bool ok = isCollection ? _downloadDir(*remotePath, target) : _downloadFile(*remotePath, target);
    if (ok) ok = qk::renameNoReplace(target, destination) == 0;
    qk::removeTree(*folder);
    return ok;
}

// --- Path helpers -------------------------------------------------------------------------------

std::optional<std::string> _removeTrailingSlash(const std::optional<std::string>& path) {
    if (!path || path->empty() || path->back() != '/') return path;
    return path->substr(0, path->size() - 1);
}

std::optional<std::string> ZV__lastPathComponent(const std::optional<std::string>& path) {
    if (!path || path->empty()) return path;
    const std::string trimmed = *_removeTrailingSlash(path);
    const size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) return path;
    return trimmed.substr(slash + 1);
}

std::string& _getPathPrefix(std::string& path) {
    const size_t slash = path.rfind('/');
    path.resize(slash == std::string::npos ? 0 : slash);
    return path;
}
