#pragma once

// The run's view of the history (generation/RunHistory.h) on the run record (NM_ICHIS), the
// fingerprints, the totals' control and the comparison of files. Stateless: one instance serves
// every run.

#include "appserver/generation/RunHistory.h"

namespace nm::history {

class StoredRunHistory final : public generation::RunHistory {
public:
  bool IsRecorded(SDatabase &db, const QString &runId) const override;
  std::unique_ptr<generation::FileFingerprinter>
  Fingerprinter(generation::FileEncoding encoding) const override;
  std::optional<QString> TotalsMismatch(const generation::FileTotals &movements,
                                        const generation::FileTotals &details,
                                        const generation::FileTotals &control) const override;
  generation::FileFigures ReadFigures(const generation::FileTotals &movements,
                                      const QByteArray &file,
                                      generation::FileEncoding encoding) const override;
  QString Record(SDatabase &db, const generation::FinishedRun &run) const override;
  std::optional<QString> ChangesSinceLast(
      SDatabase &db, int16_t company, const QString &document, const QByteArray &fingerprint,
      const std::optional<generation::FileTotals> &details, generation::FileEncoding encoding,
      const std::function<QByteArray()> &readBuilt) const override;
};

} // namespace nm::history
