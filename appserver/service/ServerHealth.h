#pragma once

// The server's health and status:
//   THealthMonitor checks, on a thread of its own, that the database answers, and sets what the
//   standard health service says (SERVING, or NOT_SERVING while the database cannot be reached);
//   TStatusService answers `nmicent-server status`: version, database kind and the runs the
//   database holds.

#include "appserver/service/ServerSettings.h"

#include "proto/status.grpc.pb.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace nm {

class SDatabase;

// Whether the configured database answers now, on a connection of its own (so a SQLite file
// removed under an open connection is noticed); `why` gets the reason when it does not.
bool DatabaseAnswers(const TServerSettings &settings, QString *why = nullptr);

class THealthMonitor {
public:
  // Calls report(answers) after each check, the first at once, then every healthCheckMs, and
  // logs each change. report runs on the monitor's thread.
  THealthMonitor(TServerSettings settings, std::function<void(bool)> report);
  ~THealthMonitor();
  THealthMonitor(const THealthMonitor &) = delete;
  THealthMonitor &operator=(const THealthMonitor &) = delete;

private:
  void Loop();

  TServerSettings settings_;
  std::function<void(bool)> report_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

class TStatusService final : public nm::status::ServerStatus::Service {
public:
  TStatusService(SDatabase &db, QString driver) : db_(db), driver_(std::move(driver)) {}

  grpc::Status Status(grpc::ServerContext *context, const nm::status::StatusRequest *request,
                      nm::status::StatusReply *reply) override;

private:
  SDatabase &db_; // the server's; one connection per thread
  QString driver_;
};

} // namespace nm
