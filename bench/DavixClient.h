// The libdavix peer of the transfer rows, through its C++ API: one context and one set of
// request parameters per client, so its session pool keeps the connection between requests
// as a host's long-lived client would. Each call returns the body bytes moved (members for the
// listing), or -1 on failure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qk::bench {

class DavixClient {
public:
    // caFolder: an OpenSSL hashed folder holding the run's certificate authority (libdavix
    // takes folders, not files); nullopt for plain http.
    explicit DavixClient(const std::optional<std::string>& caFolder = std::nullopt);
    ~DavixClient();
    DavixClient(const DavixClient&) = delete;
    DavixClient& operator=(const DavixClient&) = delete;

    int64_t getToFile(const std::string& url, const std::string& file);
    int64_t putFromFile(const std::string& url, const std::string& file);
    // Depth 1 listing (its PROPFIND) into its per-member stat records.
    int64_t listMembers(const std::string& collectionURL);
    // Each body into memory (a new buffer each, as a host gets it).
    int64_t getEach(const std::vector<std::string>& urls);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Makes `folder` an OpenSSL hashed CA folder holding the certificates of the PEM file; false
// when the file cannot be read.
bool makeHashedCAFolder(const std::string& pemFile, const std::string& folder);

}  // namespace qk::bench
