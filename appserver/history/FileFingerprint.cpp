/*
 * Reduces an interface file to a short binary form, so that two files can be compared later
 * without their contents. FingerprintBuilder takes one record at a time, its CR LF included, and
 * keeps a hash of the header and two hashes per detail. The first record it cannot read marks the
 * whole file as failed, and Finish then returns an empty array. FingerprintOf feeds it a file
 * already in memory. CompareFingerprints walks two sorted results in step and fills in only the
 * counts and the header flag, since amounts and texts cannot be recovered from hashes.
 */
#include "appserver/history/FileFingerprint.h"

#include <QString>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <xxhash.h>

namespace nm::history {

namespace {

using generation::FileEncoding;
using generation::kRecordWidth;
using namespace generation::layout;

// The fields a fingerprint is taken from, 0-based.
constexpr int kMomentAt = kHeader.At(header::GeneratedAt);
constexpr int kMomentWidth = kHeader.Width(header::GeneratedAt);
constexpr int kRelatedAt = kDetail.At(detail::RelatedAccount);
constexpr int kRelatedWidth = kDetail.Width(detail::RelatedAccount);
constexpr int kAmountSignAt = kDetail.At(detail::AmountSign);
constexpr int kAmountAt = kDetail.At(detail::Amount);
constexpr int kAmountWidth = kDetail.Width(detail::Amount);

// The stored form: a tag, the header's hash, then the details' key and value hashes, all
// little-endian.
constexpr char kTag[4] = {'N', 'M', 'H', '1'};
// The tag and the header's hash. A file with two details takes 12 + 2 * 16 = 44 bytes.
constexpr qsizetype kPrologue = 4 + 8;
constexpr qsizetype kDetailSize = 16;

uint64_t Hash(QByteArrayView utf8) {
  return XXH3_64bits(utf8.data(), static_cast<size_t>(utf8.size()));
}

// A record's characters: straight from the bytes when they are ASCII (one byte, one character
// in either encoding), otherwise decoded.
struct Line {
  // A view of the caller's bytes, valid only while they live. A null text is what marks the line
  // as ASCII.
  QByteArrayView ascii;
  QString text;
  bool IsAscii() const { return text.isNull(); }
  // The width is cut at the end of the line, so a caller may pass a generous one to mean the rest
  // of it. Both forms give UTF-8, which makes the hashes independent of the file's encoding.
  QByteArray Utf8(int at, int width) const {
    return IsAscii() ? ascii.sliced(at, std::min<qsizetype>(width, ascii.size() - at)).toByteArray()
                     : text.mid(at, width).toUtf8();
  }
  uint64_t HashOf(int at, int width) const {
    if (IsAscii())
      return Hash(ascii.sliced(at, width));
    return Hash(text.mid(at, width).toUtf8());
  }
  char16_t At(int i) const {
    return IsAscii() ? static_cast<char16_t>(ascii[i]) : text[i].unicode();
  }
};

// Empty when the sign is missing or a character is not a digit; the caller then gives up on the
// file.
std::optional<int64_t> Cents(const Line &line) {
  const char16_t sign = line.At(kAmountSignAt);
  if (sign != u'+' && sign != u'-')
    return std::nullopt;
  int64_t value = 0;
  for (int i = kAmountAt; i < kAmountAt + kAmountWidth; ++i) {
    const char16_t c = line.At(i);
    if (c < u'0' || c > u'9')
      return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  return sign == u'-' ? -value : value;
}

uint64_t ReadLe(const char *at) {
  return qFromLittleEndian<quint64>(at);
}

} // namespace

// Until a header arrives its hash is that of no bytes, so two files without one compare as having
// the same header.
FingerprintBuilder::FingerprintBuilder(FileEncoding encoding)
    : encoding_(encoding), header_(Hash({})) {}

void FingerprintBuilder::Add(QByteArrayView bytes) {
  if (failed_)
    return;
  if (!bytes.endsWith("\r\n")) {
    failed_ = true;
    return;
  }
  Line line;
  line.ascii = bytes.first(bytes.size() - 2);
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass for
  // ASCII.
  if (std::any_of(line.ascii.begin(), line.ascii.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    QStringDecoder decoder = encoding_ == FileEncoding::Utf8 ? QStringDecoder(QStringDecoder::Utf8)
                                                             : QStringDecoder("windows-1252");
    line.text = decoder.decode(line.ascii);
    // A null result is refused as well, since Line would take it for an ASCII line.
    if (decoder.hasError() || line.text.isNull()) {
      failed_ = true;
      return;
    }
  }
  const qsizetype width = line.IsAscii() ? line.ascii.size() : line.text.size();
  // Checked before any field is read, as the accesses below use fixed positions without further
  // bounds checks.
  if (width != kRecordWidth) {
    failed_ = true;
    return;
  }
  const auto isType = [&](const char(&type)[3]) {
    return line.At(0) == char16_t(type[0]) && line.At(1) == char16_t(type[1]);
  };
  if (isType(kHeaderType) && !headerSeen_ && details_.empty()) {
    headerSeen_ = true;
    QByteArray blanked = line.Utf8(0, kMomentAt);
    blanked.append(kMomentWidth, ' ');
    blanked += line.Utf8(kMomentAt + kMomentWidth, kRecordWidth);
    header_ = Hash(blanked);
  } else if (isType(kDetailType)) {
    const std::optional<int64_t> cents = Cents(line);
    if (!cents) {
      failed_ = true;
      return;
    }
    // What a pair is compared on: the related account's characters, then the amount.
    char amount[8];
    // A fixed byte order, so the same amount gives the same hash on any machine.
    qToLittleEndian<qint64>(*cents, amount);
    uint64_t value = 0;
    if (line.IsAscii()) {
      // Holds the same bytes as the other branch would build, on the stack, so both branches give
      // equal hashes for equal fields.
      std::array<char, kRelatedWidth + sizeof amount> plain;
      std::memcpy(plain.data(), line.ascii.data() + kRelatedAt, kRelatedWidth);
      std::memcpy(plain.data() + kRelatedWidth, amount, sizeof amount);
      value = Hash(QByteArrayView(plain.data(), plain.size()));
    } else {
      QByteArray text = line.Utf8(kRelatedAt, kRelatedWidth);
      text.append(amount, sizeof amount);
      value = Hash(text);
    }
    details_.push_back({line.HashOf(kKeyAt, kKeyWidth), value});
  } else if (!isType(kControlType)) {
    // Reached by an unknown type and by a header out of place. A control record is accepted but
    // leaves nothing in the fingerprint.
    failed_ = true;
  }
}

QByteArray FingerprintBuilder::Finish() {
  std::vector<Detail> details;
  // The details leave the builder here, so each file needs a builder of its own.
  details.swap(details_);
  if (failed_)
    return {};
  // Sorted once here, so the comparison walks both sides in step without sorting again; stable,
  // so the records of one key keep their order in the file, which is how they pair.
  std::stable_sort(details.begin(), details.end(),
                   [](const Detail &a, const Detail &b) { return a.key < b.key; });
  // The bytes start uninitialized; the writes below fill exactly this size.
  QByteArray out(kPrologue + kDetailSize * static_cast<qsizetype>(details.size()),
                 Qt::Uninitialized);
  char *at = out.data();
  std::memcpy(at, kTag, sizeof kTag);
  qToLittleEndian<quint64>(header_, at + 4);
  at += kPrologue;
  for (const Detail &d : details) {
    qToLittleEndian<quint64>(d.key, at);
    qToLittleEndian<quint64>(d.value, at + 8);
    at += kDetailSize;
  }
  return out;
}

QByteArray FingerprintOf(const QByteArray &bytes, FileEncoding encoding) {
  FingerprintBuilder b(encoding);
  qsizetype start = 0;
  while (start < bytes.size()) {
    const qsizetype end = bytes.indexOf("\r\n", start);
    // A last piece without CR LF is passed on whole, and Add marks the file as failed because of
    // it.
    const qsizetype next = end < 0 ? bytes.size() : end + 2;
    b.Add(QByteArrayView(bytes).sliced(start, next - start));
    start = next;
  }
  return b.Finish();
}

// The size is tested first, so the tag is never read beyond a short array. The empty array of a
// failed file is refused here.
bool IsFingerprint(const QByteArray &stored) {
  return stored.size() >= kPrologue && (stored.size() - kPrologue) % kDetailSize == 0 &&
         std::memcmp(stored.constData(), kTag, sizeof kTag) == 0;
}

// With keys 3, 3, 5 before and 3, 4 after, the first 3 is paired, the second is removed, 4 is
// added and 5 is removed. Both sides must be sorted by key, as Finish leaves them.
std::optional<FileChanges> CompareFingerprints(const QByteArray &before, const QByteArray &after) {
  if (!IsFingerprint(before) || !IsFingerprint(after))
    return std::nullopt;
  FileChanges c;
  c.headerChanged = ReadLe(before.constData() + 4) != ReadLe(after.constData() + 4);
  const char *b = before.constData() + kPrologue;
  const char *a = after.constData() + kPrologue;
  const qsizetype nb = (before.size() - kPrologue) / kDetailSize;
  const qsizetype na = (after.size() - kPrologue) / kDetailSize;
  const auto key = [](const char *base, qsizetype i) { return ReadLe(base + i * kDetailSize); };
  const auto value = [](const char *base, qsizetype i) {
    return ReadLe(base + i * kDetailSize + 8);
  };
  qsizetype i = 0, j = 0;
  while (i < nb || j < na) {
    // The end of each side is tested before its key is read. Once one side runs out, what remains
    // of the other is all removed or all added.
    if (j == na || (i < nb && key(b, i) < key(a, j))) {
      ++c.removed;
      ++i;
    } else if (i == nb || key(a, j) < key(b, i)) {
      ++c.added;
      ++j;
    } else {
      // The records of one key on both sides, each in file order: the n-th pairs with the n-th.
      const uint64_t k = key(b, i);
      while (i < nb && j < na && key(b, i) == k && key(a, j) == k) {
        if (value(b, i) != value(a, j))
          ++c.changed;
        ++i;
        ++j;
      }
      // At most one of these two loops does anything: the pairing stops when either side has no
      // more records of this key.
      for (; i < nb && key(b, i) == k; ++i)
        ++c.removed;
      for (; j < na && key(a, j) == k; ++j)
        ++c.added;
    }
  }
  return c;
}

} // namespace nm::history
