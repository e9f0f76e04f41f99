// The transfer rows: one job per row done by every client in turn, round after round (so a
// slow moment of the machine falls on all of them alike), each time taken on its own; the
// table gives each client's median, its ratio to the best peer and to the limit, and each
// goal with "met" or "not met". Goals are printed, never enforced.
#pragma once

#include <cstdint>
#include <curl/curl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZV_DAVSession;

namespace qk::bench {

struct RowClient {
    enum class Kind {
        Ours,
        Peer,       // counts for "best peer"
        Reference,  // shown, but does less than the job (not a peer to beat)
        Limit,
    };
    std::string name;
    Kind kind = Kind::Peer;
    // The timed job: its result must equal the row's expected value.
    std::function<int64_t()> run;
    // Untimed, after every run (removes a downloaded file, say).
    std::function<void()> after;
    // Set when the client cannot do the row: printed as "n/a" with this reason.
    std::optional<std::string> unavailable;
};

struct Row {
    std::string key;    // for --rows_filter
    std::string title;
    int64_t expected = 0;       // what every run must return (bytes or members)
    int64_t bytesPerRun = 0;    // for the MiB/s column; 0: none
    bool bigRow = false;        // uses the big-row repetitions
    bool warmUp = false;        // one untimed round first
    std::vector<RowClient> clients;
};

// A goal line of the summary.
struct Goal {
    std::string row;
    std::string goal;
    std::string figure;
    std::optional<bool> met;  // nullopt: could not be judged (a side failed or is n/a)
};

struct RowOptions {
    int repetitions = 5;
    int bigRepetitions = 3;
    std::string filter;  // ECMAScript regex on the row key; empty: every row
};

// Runs the rows that pass the filter, prints one table per row and adds the rows' goals.
void runRows(const std::vector<Row>& rows, const RowOptions& options, std::vector<Goal>& goals);
// The goals table.
void printGoals(const std::vector<Goal>& goals);

// What the rows fetch: the 1 GiB file, the listed collection and its size, a 4 KiB file.
inline constexpr int64_t kHugeSize = int64_t(1) << 30;
inline constexpr const char* kHugePath = "/huge.bin";
inline constexpr const char* kListPath = "/dav/list/";
inline constexpr int kListMembers = 10000;
inline constexpr const char* kTinyWarmUpPath = "/tiny/0.bin";

// The transfer rows against the local Apache (defined in TransferRows.cpp), the 1 GiB and
// listing memory rows (MemoryBench.cpp), and the files they use, made in the run's folder.
bool prepareRowFiles();
void removeRowFiles();
std::vector<Row> transferRows();
void printRowMemoryTable(const char* self, std::vector<Goal>& goals);
int runRowMemoryChild(const std::string& mode, const std::string& base, const std::string& folder);

std::string formatSeconds(double seconds);

// Two clients of the 1 GiB row that the memory rows run again in fresh processes.
int64_t ourGetToFile(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path, const std::string& file);
int64_t curlGetToFile(CURL* easy, const std::string& url, const std::string& file);

}  // namespace qk::bench
