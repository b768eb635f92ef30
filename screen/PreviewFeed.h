#pragma once

// The preview's feed: the rows of the screen's preview come from the application server in
// packets, read on a thread of their own while the screen's thread keeps turning its event loop
// (it paints, takes keys, runs its timers). Every packet is handed to the preview's dataset on
// the screen's thread, in order, so the rows, their order and their count are those of a plain
// read; after each one the screen is told how many rows have come. The clerk may cancel: the
// read stops and the open fails with EAbort, which the standard error display keeps quiet.
//
// Threading: FetchRecords is called on the screen's thread and returns when the read is over.
// While it runs, only the reading thread uses the connection; the screen must make no call of
// its own on it (it locks what would), and may call Cancel().

#include "framework/data/RemoteProvider.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>

namespace nm {

class SDCOMConnection;

class TPreviewFeed final : public QObject, public TRemoteProviderServer {
  Q_OBJECT

public:
  explicit TPreviewFeed(QObject *parent = nullptr);
  ~TPreviewFeed() override;

  // The connection the rows are read through (not owned).
  void SetConnection(SDCOMConnection *connection) { connection_ = connection; }

  // Before the read starts (true) and once it is over (false), on the screen's thread.
  std::function<void(bool loading)> OnLoading;
  // After each packet, with the rows delivered so far, on the screen's thread.
  std::function<void(int rows)> OnRows;

  bool Loading() const { return loading_; }
  // Stops the read in progress; its open then fails with EAbort. Does nothing when idle.
  void Cancel();

  void FetchRecords(const QString &providerName, const QString &commandText, const TParams &params,
                    TRecordSink &sink) override;

private:
  QPointer<SDCOMConnection> connection_;
  bool loading_ = false;
  std::atomic<bool> cancelled_{false};
};

} // namespace nm
