#pragma once

// The three-way control of a run's totals before its file is returned: the movements read
// (grouped as the file groups them), the file's detail records and its control record must agree
// on the count of records and on the debit and credit totals, to the cent.

#include "appserver/generation/RunHistory.h"
#include "appserver/history/RunRecord.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace nm::history {

// The Spanish text of the fault, giving the three figures, when they differ; nothing when they
// agree.
std::optional<QString> ControlMismatch(const Totals &movements, const Totals &details,
                                       const Totals &control);

// The built file's figures and the fault when they differ from the movements'.
using ControlResult = generation::FileFigures;

// Reads the built file's detail and control records and compares them with the movements' figure.
// A file without a control record is a mismatch; bytes that are not an interface file raise
// Exception (ReadInterfaceFile).
ControlResult ControlFile(const Totals &movements, const QByteArray &file,
                          generation::FileEncoding encoding);

} // namespace nm::history
