/*
 * Drives libdavix for the benchmark's transfers, turning the library's two ways of failing into a
 * message on standard error and a negative result. Calls that take a DavixError go through
 * reportAndClear, while the calls that throw are caught as DavixException. One context and one set
 * of parameters, kept behind a private State, serve the whole life of a client, so nothing of
 * libdavix shows in the header. makeHashedCAFolder stands apart and prepares the folder that a
 * client for https is given.
 */
#include "bench/DavixClient.h"

#include <davix.hpp>
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/Files.h"

namespace qk::bench {

struct DavixClient::State {
    Davix::Context context;
    Davix::RequestParams params;
};

namespace {

// The error's text once, then the error is released.
void reportAndClear(const char* what, Davix::DavixError*& error) {
    if (error) std::fprintf(stderr, "libdavix %s: %s\n", what, error->getErrMsg().c_str());
    Davix::DavixError::clearError(&error);
}

}  // namespace

DavixClient::DavixClient(const std::optional<std::string>& caFolder) : state_(std::make_unique<State>()) {
    // Failover to metalink only matters on errors; off, so a failure shows as one.
    state_->params.setMetalinkMode(Davix::MetalinkMode::Disable);
    state_->params.setKeepAlive(true);
    if (caFolder) state_->params.addCertificateAuthorityPath(*caFolder);
}

DavixClient::~DavixClient() = default;

int64_t DavixClient::getToFile(const std::string& url, const std::string& file) {
    qk::FileDescriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out) return -1;
    Davix::DavFile remote(state_->context, Davix::Uri(url));
    Davix::DavixError* error = nullptr;
    dav_ssize_t n = remote.getToFd(&state_->params, out.get(), &error);
    reportAndClear("GET", error);
    // The close is checked because a write error may show only then, and the count from libdavix
    // would be no proof that the file is whole.
    if (out.close() != 0) return -1;
    return n;
}

int64_t DavixClient::putFromFile(const std::string& url, const std::string& file) {
    qk::FileDescriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!in || fstat(in.get(), &info) != 0) return -1;
    try {
        Davix::DavFile remote(state_->context, Davix::Uri(url));
        // Failure is reported by throwing and no count is taken from the call, so the file's size
        // is what is returned on success.
        remote.put(&state_->params, in.get(), static_cast<dav_size_t>(info.st_size));
    } catch (const Davix::DavixException& e) {
        std::fprintf(stderr, "libdavix PUT: %s\n", e.what());
        return -1;
    }
    return info.st_size;
}

int64_t DavixClient::listMembers(const std::string& collectionURL) {
    try {
        Davix::DavFile collection(state_->context, Davix::Uri(collectionURL));
        auto it = collection.listCollection(&state_->params);
        // Every member kept (its name and its record), as a host listing into records does,
        // so that it compares with our listing's member dictionaries.
        std::vector<std::pair<std::string, Davix::StatInfo>> members;
        // The iterator stands on the first member already; an empty collection gives an empty name.
        do {
            if (it.name().empty()) break;
            members.emplace_back(it.name(), it.info());
        } while (it.next());
        return static_cast<int64_t>(members.size());
    } catch (const Davix::DavixException& e) {
        std::fprintf(stderr, "libdavix PROPFIND: %s\n", e.what());
        return -1;
    }
}

int64_t DavixClient::getEach(const std::vector<std::string>& urls) {
    int64_t total = 0;
    for (const auto& url : urls) {
        std::vector<char> body;
        Davix::DavFile remote(state_->context, Davix::Uri(url));
        Davix::DavixError* error = nullptr;
        dav_ssize_t n = remote.getFull(&state_->params, body, &error);
        reportAndClear("GET", error);
        // One failed request ends the run, since a total over fewer bodies would look like a
        // complete run that was faster.
        if (n < 0) return -1;
        total += n;
    }
    return total;
}

bool makeHashedCAFolder(const std::string& pemFile, const std::string& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    FILE* in = std::fopen(pemFile.c_str(), "r");
    if (!in) return false;
    X509* certificate = PEM_read_X509(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    if (!certificate) return false;
    char name[16];
    // OpenSSL finds a certificate in such a folder by file name: eight hex digits of the subject's
    // hash, a dot and a number that counts up for equal hashes.
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate));
    X509_free(certificate);
    auto link = std::filesystem::path(folder) / name;
    std::filesystem::remove(link, ignored);
    std::filesystem::copy_file(pemFile, link, ignored);
    // Holds the outcome of copy_file alone, as each call resets the code; the old file was removed
    // first because copy_file refuses to overwrite by default.
    return !ignored;
}

}  // namespace qk::bench
