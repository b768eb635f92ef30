// nmicent-server: the application server of the payroll accounting interface, and its bridge.

#include "appserver/commands/ServerCommands.h"

#include <QCoreApplication>
#include <QLoggingCategory>

int main(int argc, char *argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("nmicent-server"));
  // Debug output (every statement of the data layer) only when QT_LOGGING_RULES asks for it.
  if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  return nm::RunServerCommand(args);
}
