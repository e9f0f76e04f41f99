// The file-manager rows: a tree of 10,000 small files and one file of 1 GiB copied up to and
// down from bob's member area (Basic, /members-basic/bob/) through the storage session's
// file-manager view (copyPath), beside the rclone command on the same files and server.
#pragma once

#include <string>
#include <vector>

#include "bench/Rows.h"

namespace qk::bench {

// The rows' files, made in the run's folder and on the server's disk; false when they cannot
// be made (the rows are then left out).
bool prepareFileManagerFiles();
void removeFileManagerFiles();
std::vector<Row> fileManagerRows();

// Child modes of the benchmark program:
// argv[0] --fm-memory=MODE BASE ROOT: our client's peak memory for one job of a row (written
// to descriptor 3 as "PEAK_KIB=... TOTAL_KIB=...").
int runFileManagerMemoryChild(const std::string& mode, const std::string& base, const std::string& root);
// argv[0] --rusage-exec PROGRAM ARGS...: runs the program as its own child and writes its
// high-water mark from wait4 to descriptor 3 ("MAXRSS_KIB=... FLOOR_KIB=..."); exits with the
// program's status. A small launcher, since a child's mark starts from the one of the process
// it was forked from.
int runRusageExec(int argc, char** argv);

}  // namespace qk::bench
