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

// Peak resident memory of one client's job, KiB; -1 where not known.
struct MemoryPeak {
    long aboveStartKiB = -1;  // the high-water mark over the resident size before the job
    long wholeKiB = -1;       // the process's own high-water mark
};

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
    // Untimed, after each run that did not fail (before `after`): checks what the run left
    // and gives the value that must equal the row's expected one.
    std::function<int64_t()> check = {};
    // Untimed, once after the rounds: the client's peak memory for the row's memory columns.
    std::function<MemoryPeak()> memory = {};
    // When above 0, the client runs in this many of the row's rounds only (the first ones).
    int maxRounds = 0;
};

struct Row;

// What a row's own goals are judged on: each client's median (nullopt when it failed) and
// peak memory, in the row's order of clients.
struct RowFigures {
    const Row& row;
    std::vector<std::optional<double>> seconds;
    std::vector<MemoryPeak> memory;
    std::optional<double> mibPerSecond(size_t client) const;
};

// A goal of a row's own: a figure compared with a bound.
struct RowGoal {
    enum class Test { AtMost, AtLeast };
    std::string goal;  // as printed, e.g. "ours / rclone --transfers 1 <= 1"
    std::function<std::optional<double>(const RowFigures&)> figure;
    Test test = Test::AtMost;
    double bound = 1.0;
    std::string unit = {};  // printed after the figure ("" for a ratio)
};

struct Row {
    std::string key;    // for --rows_filter
    std::string title;
    int64_t expected = 0;       // what every run must return (bytes or members)
    int64_t bytesPerRun = 0;    // for the MiB/s column; 0: none
    bool bigRow = false;        // uses the big-row repetitions
    bool warmUp = false;        // one untimed round first
    std::vector<RowClient> clients;
    int64_t filesPerRun = 0;    // for the files/s column; 0: none
    // When set, these instead of the best-peer and limit goals.
    std::vector<RowGoal> goals = {};
};

// Our client's MiB/s in a row that ran earlier in this run; nullopt when it did not run,
// failed or has no MiB/s.
std::optional<double> ourMiBPerSecondInRow(const std::string& key);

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
