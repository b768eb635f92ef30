#pragma once

// TBanderas: the process flags log. A process leaves short progress marks (flags); each one is
// written as a line of the flags text file and then as a numbered row of GN_DLOGF, numbered per
// company by the key allocator. The identity (company, user, program, process date, log session)
// is the one the error log shares.
//
// The flags file is opened by InicBanderas for appending (created when missing) and written in
// UTF-8 with CR LF line ends, one flag per line, flushed at once: a flag is on disk before its row.

#include "framework/data/SQuery.h"
#include "library/errorlog/ArchivoTexto.h"
#include "library/errorlog/LogErrores.h"
#include "platform/Variant.h"

#include <QString>

#include <memory>

namespace nm {
class SDatabase;
}

namespace nm::data {

class TBanderas {
public:
  // identidad: shared with the error log; biblioteca: the connection on which the allocator and
  // the flags rows run. Neither is owned; both must outlive the flags log.
  TBanderas(errorlog::TIdentidadProceso &identidad, SDatabase *biblioteca);
  ~TBanderas();

  // Creates the file's folder chain, opens the file for appending and starts a session; a user
  // or program code already set stays.
  void InicBanderas(const QString &pStArchivoBanderas, const QString &pStCodUsua,
                    TDateTime pDtFecProc);
  // The line first, then the row; EInOutError when no session is started or the line cannot be
  // written (and then no row is written).
  void GenerarBandera(const QString &pStMenBand);
  // Closes the file when it is open and ends the session; the two times are not used.
  void CerrarBanderas(TDateTime pDtHorInic, TDateTime pDtHorFina);

  void SetBiblioteca(SDatabase *biblioteca) { biblioteca_ = biblioteca; }

  errorlog::TArchivoTexto gTxArcBand;
  bool gBoBanderasAbierto = false;
  // The query that inserts the rows; exists from InicBanderas to CerrarBanderas.
  std::unique_ptr<SQuery> gQrTemporalB;
  // The allocator request of the flag numbers: company, "GN_DLOGF", "RMT_FLAG".
  Variant gDataIB;

private:
  errorlog::TIdentidadProceso &identidad_;
  SDatabase *biblioteca_;
};

// The flags row insert, as one text.
QString SqlInsercionBandera();

} // namespace nm::data
