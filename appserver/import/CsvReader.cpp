/*
 * Turns a CSV file's bytes into UTF-8 text with a known separator and then into records handed to
 * a callback. ReadCsvFile loads the bytes and DecodeCsv settles encoding and separator;
 * ReadCsvRecords feeds the text to libcsv line by line, while a Gatherer collects the fields and
 * calls the handler at the end of each record. The Gatherer also carries a stop request or an
 * exception out of libcsv's callbacks back to the reading loop.
 */
#include "appserver/import/CsvReader.h"

#include "platform/Exception.h"

#include <csv.h>

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace nm::import {

namespace {

bool ValidUtf8(const QByteArray &bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // In pieces, so a large file never needs its whole UTF-16 copy; a piece ends before a byte
  // that continues a character, so no character is split between two pieces.
  constexpr qsizetype kPiece = 1 << 20;
  // If the cut falls on the third continuation byte of a four-byte character, end moves back three
  // places to its lead byte. The end > at + 1 test keeps each piece at least one byte long, so the
  // loop advances even on bytes that are not UTF-8.
  qsizetype at = 0;
  while (at < bytes.size()) {
    qsizetype end = std::min(at + kPiece, bytes.size());
    for (int back = 0; back < 3 && end < bytes.size() && end > at + 1 &&
                       (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80;
         ++back)
      --end;
    const QString piece = utf8.decode(QByteArrayView(bytes).sliced(at, end - at));
    if (utf8.hasError())
      return false;
    at = end;
  }
  return true;
}

// Counts both signs in the first line only; a tie, as in a header with a single column, gives the
// comma.
char SeparatorOf(const QByteArray &text) {
  const qsizetype end = text.indexOf('\n');
  const QByteArrayView header = QByteArrayView(text).first(end < 0 ? text.size() : end);
  return header.count(';') > header.count(',') ? ';' : ',';
}

// What libcsv hands over, gathered into one record.
struct Gatherer {
  // Fields are kept as end offsets, not pointers, because the arena may move as it grows. The
  // fields ab, empty and c give the text abc and the ends 2, 2, 3; Deliver cuts the views once the
  // record is complete.
  std::string arena;
  std::vector<size_t> ends;
  std::vector<std::string_view> fields;
  int startLine = 0;
  int currentLine = 0;
  bool pending = false; // a record has started and not yet ended
  const CsvRecordHandler *handle = nullptr;
  bool stopped = false;
  std::exception_ptr failure;

  static void Field(void *data, size_t size, void *self) {
    auto &g = *static_cast<Gatherer *>(self);
    if (size > 0)
      g.arena.append(static_cast<const char *>(data), size);
    g.ends.push_back(g.arena.size());
  }

  static void Record(int, void *self) {
    auto &g = *static_cast<Gatherer *>(self);
    g.Deliver();
  }

  void Deliver() {
    fields.clear();
    size_t begin = 0;
    bool blank = true;
    for (const size_t end : ends) {
      fields.emplace_back(arena.data() + begin, end - begin);
      if (end != begin)
        blank = false;
      begin = end;
    }
    // An exception must not cross libcsv's C frames: it is kept and thrown again once the
    // parser is freed.
    try {
      // One call to csv_parse can complete more than one record, as libcsv also ends a record at a
      // lone carriage return, so stopped is tested here as well as in the loop.
      if (!blank && !stopped && !(*handle)(startLine, fields))
        stopped = true;
    } catch (...) {
      failure = std::current_exception();
      stopped = true;
    }
    // Emptied for the next record, which is why the views given to the handler must not be kept.
    arena.clear();
    ends.clear();
    pending = false;
  }
};

} // namespace

CsvText DecodeCsv(const QByteArray &bytes) {
  CsvText out;
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    out.utf8 = bytes.sliced(3);
  } else if (ValidUtf8(bytes)) {
    out.utf8 = bytes;
  } else {
    QStringDecoder cp1252("windows-1252");
    out.utf8 = QString(cp1252.decode(bytes)).toUtf8();
    out.fromWindows1252 = true;
  }
  out.separator = SeparatorOf(out.utf8);
  return out;
}

CsvText ReadCsvFile(const QString &path) {
  QFile file(path);
  errno = 0;
  if (!file.open(QIODevice::ReadOnly))
    throw EInOutError(
        QStringLiteral("No se puede leer el archivo %1: %2").arg(path, FileErrorText(file, errno)));
  errno = 0;
  const QByteArray bytes = file.readAll();
  // readAll returns what it got even when it fails midway, so without this test a truncated file
  // would pass for a whole one.
  if (file.error() != QFileDevice::NoError)
    throw EInOutError(
        QStringLiteral("No se puede leer el archivo %1: %2").arg(path, FileErrorText(file, errno)));
  return DecodeCsv(bytes);
}

CsvReadResult ReadCsvRecords(const CsvText &text, const CsvRecordHandler &handle) {
  csv_parser parser{};
  // Strict mode makes misplaced quotes an error, and the second flag does the same for a quoted
  // field still open at the end of the text.
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0)
    throw Exception(QStringLiteral("No hay memoria para leer el archivo CSV"));
  // csv_free releases the parser's inner buffer and not the struct, so it can serve as deleter for
  // an object on the stack.
  const std::unique_ptr<csv_parser, void (*)(csv_parser *)> freed(&parser, csv_free);
  csv_set_delim(&parser, static_cast<unsigned char>(text.separator));
  Gatherer g;
  g.handle = &handle;
  CsvReadResult result;
  const char *data = text.utf8.constData();
  const size_t size = static_cast<size_t>(text.utf8.size());
  size_t at = 0;
  while (at < size && !g.stopped) {
    const void *nl = std::memchr(data + at, '\n', size - at);
    const size_t end = nl ? static_cast<size_t>(static_cast<const char *>(nl) - data) + 1 : size;
    ++g.currentLine;
    if (!g.pending) {
      // A record starts on the first line after the last one that is not empty.
      const std::string_view line(data + at, end - at);
      const bool empty = line == "\n" || line == "\r\n" || line == "\r";
      if (!empty) {
        g.pending = true;
        g.startLine = g.currentLine;
      }
    }
    // Fewer bytes consumed than given means that libcsv met a fault.
    if (csv_parse(&parser, data + at, end - at, Gatherer::Field, Gatherer::Record, &g) !=
        end - at) {
      result.ok = false;
      result.faultLine = g.pending ? g.startLine : g.currentLine;
      break;
    }
    at = end;
  }
  // Closing the parser also delivers a last record that has no line break after it; it is skipped
  // after a stop, so the handler is not called again.
  if (result.ok && !g.stopped && csv_fini(&parser, Gatherer::Field, Gatherer::Record, &g) != 0) {
    result.ok = false;
    result.faultLine = g.startLine;
  }
  if (g.failure)
    std::rethrow_exception(g.failure);
  result.stopped = g.stopped;
  return result;
}

} // namespace nm::import
