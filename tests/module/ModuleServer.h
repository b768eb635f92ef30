#pragma once

// Starts nm_module_test_server as a child process and points this process's class registry at
// it, for tests that load the module; the server ends with the object.

#include <QProcess>
#include <QString>

namespace nm::test {

class ModuleServer {
public:
  // arguments: for the server program (see ModuleTestServer.cpp).
  explicit ModuleServer(const QStringList &arguments = {});
  ~ModuleServer();
  // Waits until the server prints the line (after its start-up lines); false after `ms`.
  bool WaitForLine(const QString &line, int ms);
  // Ends the server at once, as a crash would.
  void Kill();
  bool Started() const { return !registry_.isEmpty(); }
  const QString &Registry() const { return registry_; }
  const QString &User() const { return user_; }
  const QString &Password() const { return password_; }
  QString Output() const { return output_; }

private:
  QProcess process_;
  QString registry_, user_, password_, output_;
};

} // namespace nm::test
