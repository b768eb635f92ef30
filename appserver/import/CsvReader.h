#pragma once

// A CSV file as spreadsheets write it: UTF-8 with or without a byte-order mark, or Windows-1252
// when the bytes are not valid UTF-8; CR LF or LF; ',' or ';' as separator, whichever the header
// line uses; quoted fields with separators, doubled quotes and line breaks inside. The records
// come from libcsv, fed one physical line at a time so that each record knows the line where it
// starts.

#include <QByteArray>
#include <QString>

#include <functional>
#include <span>
#include <string_view>

namespace nm::import {

struct CsvText {
  QByteArray utf8;      // the whole text in UTF-8, without the byte-order mark
  char separator = ','; // ',' or ';'
  bool fromWindows1252 = false;
};

// Reads and decodes a file; EInOutError with a Spanish message when it cannot be read.
CsvText ReadCsvFile(const QString &path);
// Decodes bytes already read (the separator from the first line).
CsvText DecodeCsv(const QByteArray &bytes);

// One record: the line where it starts (1-based) and its fields, valid during the call only.
// Returning false stops the reading.
using CsvRecordHandler = std::function<bool(int line, std::span<const std::string_view> fields)>;

struct CsvReadResult {
  bool ok = true;    // false: a quoted field is not closed properly
  int faultLine = 0; // where the broken record starts
  bool stopped = false;
};

// Calls handle for every record that is not blank (empty lines, and lines of separators only, as
// spreadsheets leave below the data, are skipped).
CsvReadResult ReadCsvRecords(const CsvText &text, const CsvRecordHandler &handle);

} // namespace nm::import
