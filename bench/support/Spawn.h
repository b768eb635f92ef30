#pragma once

// A program run to its end, timed, with its own peak memory from the kernel's accounting.

#include <QString>

#include <string>
#include <vector>

namespace nm::bench {

struct Measured {
  double seconds = 0;
  double peakMb = 0; // the program's own high-water mark (wait4's ru_maxrss)
  bool ok = false;   // started and exited with 0
};

// Runs args[0] (searched on PATH) with args[1..]; its standard output goes to stdoutFile
// (truncated), or stays the caller's when stdoutFile is empty.
Measured Spawn(const std::vector<std::string> &args, const QString &stdoutFile = {});

} // namespace nm::bench
