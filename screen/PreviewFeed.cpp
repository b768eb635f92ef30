/*
 * Reads the preview's rows on a second thread and delivers them to a record sink on the calling
 * thread, which runs an event loop meanwhile. The reader pushes each piece through TQueueSink into
 * a mutex-guarded queue and wakes the loop; FetchRecords pops one piece at a time and passes it on
 * outside the lock. A connection must be set first, and a second fetch during one is refused. The
 * reader is joined before the queue, mutex and loop it refers to go away.
 */
#include "screen/PreviewFeed.h"

#include "framework/remote/SDCOMConnection.h"
#include "framework/ui/Forms.h"
#include "platform/Exception.h"

#include <QEventLoop>
#include <QScopeGuard>

#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace nm {

namespace {

// What the reading thread hands over, in the order it came.
using TPiece = std::variant<TFieldDefs, std::vector<TRow>, TRowStore>;

// The reading thread's side: every piece into the queue, and the screen's loop woken.
class TQueueSink final : public TRecordSink {
public:
  TQueueSink(std::mutex &mutex, std::deque<TPiece> &queue, QEventLoop &loop)
      : mutex_(mutex), queue_(queue), loop_(loop) {}
  void Fields(const TFieldDefs &defs) override { push(TPiece(defs)); }
  void Rows(std::vector<TRow> &&packet) override { push(TPiece(std::move(packet))); }
  void Columns(TRowStore &&packet) override { push(TPiece(std::move(packet))); }

private:
  void push(TPiece &&piece) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(piece));
    }
    // Queued, so quit() runs on the loop's own thread; one posted between the empty-queue check
    // and exec() stays pending and ends that exec(), so a piece is not slept through.
    QMetaObject::invokeMethod(&loop_, &QEventLoop::quit, Qt::QueuedConnection);
  }
  std::mutex &mutex_;
  std::deque<TPiece> &queue_;
  QEventLoop &loop_;
};

int RowsOf(const TPiece &piece) {
  if (const auto *rows = std::get_if<std::vector<TRow>>(&piece))
    return static_cast<int>(rows->size());
  if (const auto *store = std::get_if<TRowStore>(&piece))
    return static_cast<int>(store->RowCount());
  return 0;
}

} // namespace

TPreviewFeed::TPreviewFeed(QObject *parent) : QObject(parent) {}

TPreviewFeed::~TPreviewFeed() = default;

void TPreviewFeed::Cancel() {
  if (!loading_)
    return;
  cancelled_ = true;
  if (connection_)
    connection_->Cancel();
}

void TPreviewFeed::FetchRecords(const QString &providerName, const QString &commandText,
                                const TParams &params, TRecordSink &sink) {
  if (!connection_)
    throw ERemoteError(QStringLiteral("La vista previa no tiene conexión con el servidor de "
                                      "aplicaciones"));
  // The loop below lets the screen's events in, so this method can be entered again before the
  // first call has returned.
  if (loading_)
    throw Exception(QStringLiteral("Ya se está leyendo una vista previa"));
  SDCOMConnection &connection = *connection_;
  loading_ = true;
  cancelled_ = false;
  if (OnLoading)
    OnLoading(true);
  // Declared ahead of the thread's guard and so run after it: OnLoading(false) comes once the
  // reader has ended, also when an exception leaves this method.
  const auto over = qScopeGuard([this] {
    loading_ = false;
    if (OnLoading)
      OnLoading(false);
  });

  std::mutex mutex;
  std::deque<TPiece> queue;
  QEventLoop loop;
  std::exception_ptr readFailure;
  bool done = false;
  TQueueSink queueSink(mutex, queue, loop);
  std::thread reader([&, params] {
    try {
      connection.FetchRecords(providerName, commandText, params, queueSink);
    } catch (...) {
      readFailure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  // Whatever happens here, the reader is stopped and waited for before its state goes.
  auto stopReader = qScopeGuard([&] {
    connection.Cancel();
    reader.join();
  });

  int rows = 0;
  for (;;) {
    std::optional<TPiece> piece;
    bool finished = false;
    {
      std::lock_guard lock(mutex);
      if (!queue.empty()) {
        piece = std::move(queue.front());
        queue.pop_front();
      } else {
        // The end counts only with an empty queue: if done is set while two packets wait, both are
        // handled first and the third turn finishes.
        finished = done;
      }
    }
    if (piece) {
      // A cancel made before the read had reached the server is made again.
      if (cancelled_) {
        connection.Cancel();
      } else {
        if (auto *defs = std::get_if<TFieldDefs>(&*piece))
          sink.Fields(*defs);
        else if (auto *packet = std::get_if<std::vector<TRow>>(&*piece))
          sink.Rows(std::move(*packet));
        else
          sink.Columns(std::move(std::get<TRowStore>(*piece)));
        rows += RowsOf(*piece);
        if (OnRows)
          OnRows(rows);
      }
      continue;
    }
    if (finished)
      break;
    // Paints, keys and timers until the next packet or the end.
    loop.exec();
  }
  stopReader.dismiss();
  reader.join();
  // Tested ahead of readFailure, so an error raised by the stopped read gives way to the quiet
  // EAbort. After join() readFailure needs no lock.
  if (cancelled_)
    throw EAbort(QStringLiteral("Vista previa cancelada"));
  if (readFailure)
    std::rethrow_exception(readFailure);
}

} // namespace nm
