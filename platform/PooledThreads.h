#pragma once

// Qt's pooled threads are detached: QThreadPool::waitForDone() returns once their work is over,
// while the system may still be tearing them down. Whatever runs as the process exits and stops
// every thread at once (the leak check of the sanitizer builds) can meet one half gone and fail.

#include <chrono>

namespace nm {

// Ends the threads of Qt's global pool and waits, up to `limit`, until the system has let each
// of them go. For the end of a program, on its main thread, once no more work will be queued.
void EndPooledThreads(std::chrono::milliseconds limit = std::chrono::seconds(2));

} // namespace nm
