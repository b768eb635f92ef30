// nmicent-server: the application server of the payroll accounting interface, and its bridge.

#include "appserver/commands/ServerCommands.h"
#include "platform/PooledThreads.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <sqlite3.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char *argv[]) {
#ifdef __GLIBC__
  // Blocks of 256 KiB and more are mapped on their own and go back to the system once freed, so
  // a run's file-sized buffers leave the process with the run. Left to itself, glibc raises this
  // threshold each time such a block is freed and keeps the next ones in its heaps, and the
  // server's memory grows with each re-run of a large document.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  // SQLite counts the memory of every connection under one lock: with a run's read split over
  // several connections (and runs at once) they would wait on it for each allocation. Before any
  // connection is opened, or SQLite refuses the change.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("nmicent-server"));
  // Debug output (every statement of the data layer) only when QT_LOGGING_RULES asks for it.
  if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  const int result = nm::RunServerCommand(args);
  nm::EndPooledThreads();
  return result;
}
