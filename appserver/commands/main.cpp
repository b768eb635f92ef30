// nmicent-server: the application server of the payroll accounting interface, and its bridge.

#include "appserver/commands/ServerCommands.h"

#include <QCoreApplication>
#include <QLoggingCategory>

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
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("nmicent-server"));
  // Debug output (every statement of the data layer) only when QT_LOGGING_RULES asks for it.
  if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  return nm::RunServerCommand(args);
}
