#pragma once

// A compact fingerprint of an interface file, enough for the counts CompareFiles gives: per
// detail record a 64-bit hash of its grouping values (positions 12-81) and one of what a pair is
// compared on (the related account, positions 82-111, and the amount as a number), and a hash of
// the header with its generation moment blanked. Taken from the records as they are written and
// kept with the run (16 bytes a record instead of 130), so a run compares its file with the last
// one without reading or parsing either whole.
//
//   nm::history::FingerprintBuilder b(encoding);
//   for (each record written) b.Add(lineWithCrLf);
//   QByteArray stored = b.Finish();   // empty when a line was not a sound record
//   FileChanges c = CompareFingerprints(storedBefore, stored);   // counts only, no list
//
// Hashes are XXH3 of the fields' characters in UTF-8, so the stored form does not depend on the
// file's encoding, the machine or the Qt version. Two different grouping values with the same
// 64-bit hash would be taken as one key: a chance of about n^2 / 2^65 for n records.

#include "appserver/generation/FileLayout.h"
#include "appserver/history/FileComparison.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

namespace nm::history {

class FingerprintBuilder {
public:
  explicit FingerprintBuilder(generation::FileEncoding encoding);

  // One line as written, its CR LF included.
  void Add(QByteArrayView line);
  // The stored form: the details in the order of their grouping hash, those of one key in file
  // order. Empty when a line could not be taken apart (the file's check says what is wrong).
  QByteArray Finish();

private:
  struct Detail {
    uint64_t key;
    uint64_t value;
  };
  generation::FileEncoding encoding_;
  uint64_t header_;
  bool headerSeen_ = false;
  bool failed_ = false;
  std::vector<Detail> details_;
};

// The fingerprint of whole file bytes, as FingerprintBuilder gives it from its lines.
QByteArray FingerprintOf(const QByteArray &bytes, generation::FileEncoding encoding);

// Whether `stored` has the form Finish() gives.
bool IsFingerprint(const QByteArray &stored);

// The counts of CompareFiles for the files the two fingerprints were taken from: records paired
// by grouping values in file order, the rest added or removed, a pair changed when its related
// account or amount differ; the header compared without its moment. The totals and the list are
// left empty (the run's figures give the totals). Nothing when either is not a fingerprint.
std::optional<FileChanges> CompareFingerprints(const QByteArray &before, const QByteArray &after);

} // namespace nm::history
