#pragma once

// What the host needs to start a session: the module, the session's values and where the
// password comes from. Options win over the settings file; the password never comes from the
// command line.

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace nm::host {

struct THostOptions {
  QString modulePath;
  QString server;
  QString protocol = QStringLiteral("DCOM");
  QString user;
  QString company;
  QString alias;
  QString parameters;
  QString version;
  bool passwordFromStdin = false;
  QString batchScript; // empty: interactive
  QString settingsFile;
};

// Reads the options (arguments without the program name) and the settings file they name (or
// <suite root>/Version/Host.ini). Throws Exception with a Spanish message for a bad command line.
THostOptions ParseHostOptions(const QStringList &arguments);

// Help text of the command line.
QString HostUsage();

// The password from standard input (first line, without its line end) when asked, else from
// NIVARA_PASSWORD; nullopt when neither gives one (the host then asks with its login dialog).
std::optional<QString> PasswordFromStdinOrEnvironment(const THostOptions &options, FILE *input);

} // namespace nm::host
