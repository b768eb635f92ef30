#pragma once

// The memory of server processes with their descendants (the password helpers a server forks),
// sampled while the work runs: a server's own high-water mark misses its helpers, and adding the
// helpers' resident sizes counts the pages they share with the server once per process. A server
// counts its whole resident size, each descendant its proportional share (Pss).
//
//   double mb = nm::bench::PeakWhile({serverPid}, [&] { ...the work... });

#include <sys/types.h>

#include <functional>
#include <vector>

namespace nm::bench {

// The live descendants of a process, children first.
std::vector<pid_t> Descendants(pid_t pid);

// A process's peak resident size so far (VmHWM), in kB; 0 when it cannot be read.
long PeakKbOf(pid_t pid);

// The servers' resident size and their descendants' shares now, in kB.
long TreeKb(const std::vector<pid_t> &servers);

// The peak of TreeKb while `work` runs, in MB, sampled every 2 ms: the servers' resident sizes,
// and each descendant's share as read every 200 ms plus the growth of its resident size since
// (a password check's buffer, private to its helper).
double PeakWhile(const std::vector<pid_t> &servers, const std::function<void()> &work);

} // namespace nm::bench
