/*
 * Takes each selected row, lets its clients do the same job in turn for a number of rounds, and
 * turns their times into medians, ratios, a table and goals. runRows drives this: runOnce fills
 * one Outcome per client, the medians go into RowFigures, and the goals are judged before the
 * table is printed because their tags stand on our client's line. Our rate in a row is kept in a
 * process-wide map, so a lookup finds it only after that row has run. Progress goes to stderr,
 * tables to stdout, and judged goals pile up in the caller's vector for printGoals.
 */
#include "bench/Rows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <regex>

namespace qk::bench {

// Picks the unit by size: 2.5 prints as "2.50 s", 0.0123 as "12.3 ms" and 0.0005 as "500.0 us".
std::string formatSeconds(double seconds) {
    char text[32];
    if (seconds >= 1) std::snprintf(text, sizeof text, "%.2f s", seconds);
    else if (seconds >= 1e-3) std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
    else std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    return text;
}

namespace {

// What one client has produced in a row. The first failure stays and voids the median, even if
// earlier rounds gave good times.
struct Outcome {
    std::vector<double> seconds;
    std::optional<std::string> failure;
    std::optional<double> median() const {
        if (failure || seconds.empty()) return std::nullopt;
        // Sorts a copy, so the times stay in round order. An even count averages the middle pair:
        // 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
        auto sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};

// One client's turn in one round. Once a client has failed, its later turns do nothing, which is
// also how a client marked unavailable is kept from running.
void runOnce(const Row& row, const RowClient& client, Outcome& outcome, bool timed) {
    if (outcome.failure) return;
    auto start = std::chrono::steady_clock::now();
    int64_t got = client.run();
    // The clock stops before check and after, so neither counts towards the client's time.
    auto end = std::chrono::steady_clock::now();
    // A negative result means the run itself failed. It skips the check and goes to the comparison
    // as it is, so the message shows that value.
    if (client.check && got >= 0) got = client.check();
    // Comes before the comparison, whose early return would otherwise leave a failed run's file
    // behind.
    if (client.after) client.after();
    if (got != row.expected) {
        outcome.failure = "failed (got " + std::to_string(got) + ", expected " + std::to_string(row.expected) + ")";
        return;
    }
    // The warm-up round passes through the same comparison and can fail the client; only its time
    // is dropped.
    if (timed) outcome.seconds.push_back(std::chrono::duration<double>(end - start).count());
}

// Gives "-" when either side is missing or the base is not positive, which also rules out a
// division by zero. A value of 1.5 on a base of 1.2 gives "1.25".
std::string ratioText(std::optional<double> value, std::optional<double> base) {
    if (!value || !base || *base <= 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", *value / *base);
    return text;
}

std::map<std::string, double>& ourRates() {
    // Allocated once and not deleted, so the map is still valid while other static objects are
    // destroyed at exit.
    static auto* rates = new std::map<std::string, double>;
    return *rates;
}

// A negative size means "not known"; 0 is a real figure and prints as "0.0". 1536 KiB gives "1.5".
std::string mibText(long kib) {
    if (kib < 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(kib) / 1024.0);
    return text;
}

}  // namespace

std::optional<double> RowFigures::mibPerSecond(size_t client) const {
    // A client index past the end, a client without a median and a row without bytes all give
    // nullopt, so a goal built on this is left unjudged. 256 MiB in 0.5 s gives 512.
    if (client >= seconds.size() || !seconds[client] || *seconds[client] <= 0 || row.bytesPerRun <= 0) return std::nullopt;
    return static_cast<double>(row.bytesPerRun) / 1048576.0 / *seconds[client];
}

std::optional<double> ourMiBPerSecondInRow(const std::string& key) {
    // Uses find rather than operator[], which would add a rate of 0 for a row that has not run.
    auto it = ourRates().find(key);
    if (it == ourRates().end()) return std::nullopt;
    return it->second;
}

void runRows(const std::vector<Row>& rows, const RowOptions& options, std::vector<Goal>& goals) {
    std::optional<std::regex> filter;
    // Compiled once for all rows. A malformed pattern throws std::regex_error here, before any row
    // has run.
    if (!options.filter.empty()) filter.emplace(options.filter);
    for (const auto& row : rows) {
        // A search, not a full match: "get1g" selects both get1g-http and get1g-https.
        if (filter && !std::regex_search(row.key, *filter)) continue;
        const int rounds = row.bigRow ? options.bigRepetitions : options.repetitions;
        std::fflush(stdout);  // the last table first, so a log of both streams reads in order
        std::fprintf(stderr, "row %s: %d rounds\n", row.key.c_str(), rounds);
        std::vector<Outcome> outcomes(row.clients.size());
        for (size_t i = 0; i < row.clients.size(); ++i)
            if (row.clients[i].unavailable) outcomes[i].failure = "n/a: " + *row.clients[i].unavailable;
        // The warm-up is round -1, so its times are dropped and a client with maxRounds takes part
        // in it too. With maxRounds 2 and five rounds, that client runs in rounds 0 and 1.
        for (int round = row.warmUp ? -1 : 0; round < rounds; ++round)
            for (size_t i = 0; i < row.clients.size(); ++i)
                if (row.clients[i].maxRounds <= 0 || round < row.clients[i].maxRounds)
                    runOnce(row, row.clients[i], outcomes[i], round >= 0);
        // Holds a reference to the row, so it must not outlive it.
        RowFigures figures{row, {}, {}};
        for (size_t i = 0; i < row.clients.size(); ++i) {
            figures.seconds.push_back(outcomes[i].median());
            // One entry is added per client, failed or not, because the goals and the table index
            // these vectors by client position. A failed client keeps the -1 values, which print
            // as "-".
            figures.memory.push_back(row.clients[i].memory && !outcomes[i].failure ? row.clients[i].memory() : MemoryPeak{});
        }
        const bool memoryColumns = std::any_of(row.clients.begin(), row.clients.end(),
                                               [](const RowClient& c) { return static_cast<bool>(c.memory); });

        // "libdavix (DavFile::getToFd)" is "libdavix" in the goals.
        auto shortName = [](const std::string& name) { return name.substr(0, name.find(" (")); };
        std::optional<double> bestPeer, limit, ours;
        std::string bestPeerName, limitName;
        for (size_t i = 0; i < row.clients.size(); ++i) {
            auto median = outcomes[i].median();
            if (!median) continue;
            const auto& client = row.clients[i];
            // On equal medians the earlier client stays the best peer. Reference clients are not
            // considered.
            if (client.kind == RowClient::Kind::Peer && (!bestPeer || *median < *bestPeer)) {
                bestPeer = median;
                bestPeerName = shortName(client.name);
            }
            if (client.kind == RowClient::Kind::Limit) limit = median, limitName = shortName(client.name);
            if (client.kind == RowClient::Kind::Ours) {
                ours = median;
                // Stored before the goals are judged, so a goal of this row can already look it
                // up.
                if (auto rate = figures.mibPerSecond(i)) ourRates()[row.key] = *rate;
            }
        }

        // Each goal goes to the goals table and, as a short tag, next to our figure.
        std::string tags;
        // Adds a goal on a ratio. Without a ratio, met stays unset and the goal reads "not
        // judged". The unrounded ratio is compared, so 1.004 prints as "1.00" yet misses a strict
        // bound of 1.
        auto judge = [&](std::string goal, std::optional<double> ratio, double bound, bool strict) {
            Goal g{row.title, goal, "-", std::nullopt};
            if (ratio) {
                char text[32];
                std::snprintf(text, sizeof text, "%.2f", *ratio);
                g.figure = text;
                g.met = strict ? *ratio < bound : *ratio <= bound;
            }
            tags += std::string(tags.empty() ? "" : "; ") + goal + ": " + (!g.met ? "not judged" : *g.met ? "met" : "not met");
            goals.push_back(std::move(g));
        };
        auto ratio = [](std::optional<double> a, std::optional<double> b) -> std::optional<double> {
            if (!a || !b || *b <= 0) return std::nullopt;
            return *a / *b;
        };
        // A row's own goals replace the two standard ones below. The figure function may return
        // nullopt, which leaves the goal unjudged.
        for (const auto& own : row.goals) {
            Goal g{row.title, own.goal, "-", std::nullopt};
            if (auto value = own.figure(figures)) {
                char text[32];
                std::snprintf(text, sizeof text, own.unit.empty() ? "%.2f" : "%.1f", *value);
                g.figure = text + own.unit;
                g.met = own.test == RowGoal::Test::AtMost ? *value <= own.bound : *value >= own.bound;
            }
            tags += std::string(tags.empty() ? "" : "; ") + own.goal + ": " + g.figure + " " +
                    (!g.met ? "not judged" : *g.met ? "met" : "not met");
            goals.push_back(std::move(g));
        }
        if (row.goals.empty())
            judge("ours / best peer" + (bestPeerName.empty() ? "" : " (" + bestPeerName + ")") + " < 1",
                  ratio(ours, bestPeer), 1.0, true);
        // Looks at the clients' kinds, not their medians, so a row whose limit client failed still
        // lists the goal, as not judged.
        bool hasLimit = std::any_of(row.clients.begin(), row.clients.end(),
                                    [](const RowClient& c) { return c.kind == RowClient::Kind::Limit; });
        if (hasLimit && row.goals.empty()) judge("ours / limit (" + limitName + ") <= 1.05", ratio(ours, limit), 1.05, false);
        // Tied to the key given in listingRow: renaming that row drops this goal. The peer is
        // found by the start of its name.
        if (row.key == "list10k") {
            std::optional<double> davix;
            for (size_t i = 0; i < row.clients.size(); ++i)
                if (row.clients[i].name.rfind("libdavix", 0) == 0) davix = outcomes[i].median();
            judge("ours / libdavix < 1", ratio(ours, davix), 1.0, true);
        }

        std::printf("\n%s (median of %d rounds, clients in turn)\n", row.title.c_str(), rounds);
        for (const auto& client : row.clients)
            if (client.maxRounds > 0 && client.maxRounds < rounds)
                std::printf("  (%s: %d round%s only)\n", client.name.c_str(), client.maxRounds, client.maxRounds == 1 ? "" : "s");
        // The files/s and memory columns only for the rows that have them, so that the other
        // tables read as before.
        std::string extraHead;
        if (row.filesPerRun > 0) extraHead += "    files/s";
        if (memoryColumns) extraHead += "  RSS above start  RSS whole (MiB)";
        std::printf("  %-44s %10s %9s %11s %8s%s\n", "client", "time", "MiB/s", "/best peer", "/limit", extraHead.c_str());
        for (size_t i = 0; i < row.clients.size(); ++i) {
            const auto& client = row.clients[i];
            auto median = outcomes[i].median();
            // No median means a failure, or that no round was timed; the latter has no message and
            // prints "no result".
            if (!median) {
                std::printf("  %-44s %s\n", client.name.c_str(), outcomes[i].failure.value_or("no result").c_str());
                continue;
            }
            std::string rate = "-";
            if (row.bytesPerRun > 0) {
                char text[16];
                const double mibPerSecond = static_cast<double>(row.bytesPerRun) / 1048576.0 / *median;
                // Small rates keep two decimals: 3.456 prints as "3.46", 117.6 as "118".
                std::snprintf(text, sizeof text, mibPerSecond < 10 ? "%.2f" : "%.0f", mibPerSecond);
                rate = text;
            }
            std::string extra;
            if (row.filesPerRun > 0) {
                char text[24];
                const double filesPerSecond = static_cast<double>(row.filesPerRun) / *median;
                std::snprintf(text, sizeof text, filesPerSecond < 10 ? " %10.2f" : " %10.0f", filesPerSecond);
                extra += text;
            }
            if (memoryColumns) {
                char text[48];
                std::snprintf(text, sizeof text, "  %15s  %15s", mibText(figures.memory[i].aboveStartKiB).c_str(),
                              mibText(figures.memory[i].wholeKiB).c_str());
                extra += text;
            }
            // The widths match the header above. When our client has no median its line is cut
            // short, so its goals then show only in the goals table.
            std::printf("  %-44s %10s %9s %11s %8s%s%s\n", client.name.c_str(), formatSeconds(*median).c_str(), rate.c_str(),
                        ratioText(median, bestPeer).c_str(), ratioText(median, limit).c_str(), extra.c_str(),
                        client.kind == RowClient::Kind::Ours ? ("   goals: " + tags).c_str() : "");
        }
    }
}

// Prints nothing for an empty list, as when the filter let no row through.
void printGoals(const std::vector<Goal>& goals) {
    if (goals.empty()) return;
    std::printf("\nGoals (printed, not enforced)\n");
    std::printf("  %-42s %-40s %21s  %s\n", "row", "goal", "figure", "");
    for (const auto& goal : goals)
        std::printf("  %-42s %-40s %21s  %s\n", goal.row.c_str(), goal.goal.c_str(), goal.figure.c_str(),
                    !goal.met ? "not judged" : *goal.met ? "met" : "not met");
}

}  // namespace qk::bench
