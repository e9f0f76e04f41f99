// The storage session's resource operations: delete, copy, move, put-from, overlay, unzip,
// make collection and path, and the two batches, with their per-path failures.

#include "QuindleKit/ZVKovraSession.h"

ZV_ZVTransactionRef ZV_ZVKovraSession::deleteResourceAtPath(const std::optional<std::string>& path) {
    (void)path; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::copyResourceAtPath(const std::optional<std::string>& path, const std::optional<std::string>& toPath) {
    (void)path; (void)toPath; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::moveResourceAtPath(const std::optional<std::string>& path, const std::optional<std::string>& toPath) {
    (void)path; (void)toPath; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::putResourceAtPath(const std::optional<std::string>& path, const std::optional<std::string>& toPath) {
    (void)path; (void)toPath; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::overlayResourceAtPath(const std::optional<std::string>& path, const std::optional<std::string>& ontoPath) {
    (void)path; (void)ontoPath; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::unzipArchiveAtPath(const std::optional<std::string>& path) {
    (void)path; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::makeCollectionAtPath(const std::optional<std::string>& path) {
    (void)path; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::makeCollectionAtPath(const std::optional<std::string>& path, bool includingIntermediateCollections) {
    (void)path; (void)includingIntermediateCollections; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_makeCollectionsAtPaths(const std::vector<std::string>& paths) {
    (void)paths; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_setPropertiesForResourcesAtPaths(const qk::Dictionary& propertiesForPaths) {
    (void)propertiesForPaths; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_copySource(const std::string& source, const std::string& toDestination) {
    (void)source; (void)toDestination; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_moveSource(const std::string& source, const std::string& toDestination) {
    (void)source; (void)toDestination; return nullptr;
}

std::string ZV_ZVKovraSession::_pathFromHref(const std::string& href) {
    (void)href; return {};
}

void ZV_ZVKovraSession::_deleteRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    (void)transaction; 
}

void ZV_ZVKovraSession::_makePathRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    (void)transaction; 
}

void ZV_ZVKovraSession::_makeCollectionsRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    (void)transaction; 
}

void ZV_ZVKovraSession::_setPropertiesRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    (void)transaction; 
}

void ZV_ZVKovraSession::_overlayRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    (void)transaction; 
}

void ZV_ZVKovraSession::_unzipRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    (void)transaction; 
}
