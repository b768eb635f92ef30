/*
 * Starts a program with posix_spawnp, waits for that child alone and returns its wall time, peak
 * memory and success.
 */
#include "bench/support/Spawn.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace nm::bench {

Measured Spawn(const std::vector<std::string> &args, const QString &stdoutFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdoutFile.isEmpty())
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.toLocal8Bit().constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  // The array must end in a null pointer; its other entries borrow the strings of args.
  argv.push_back(nullptr);
  QElapsedTimer timer;
  timer.start();
  pid_t pid;
  Measured m;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return m;
  }
  int status = 0;
  rusage usage{};
  // Gives this child's own usage, where getrusage would combine the children waited for so far.
  wait4(pid, &status, 0, &usage);
  m.seconds = timer.nsecsElapsed() / 1e9;
  // Linux gives ru_maxrss in kB: 51200 becomes 50 MB.
  m.peakMb = usage.ru_maxrss / 1024.0;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return m;
}

} // namespace nm::bench
