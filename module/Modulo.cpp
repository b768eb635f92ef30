#include "module/Modulo.h"

#include "framework/ui/Forms.h"
#include "framework/ui/UGnProce.h"
#include "library/UGnLibre.h"
#include "monitor/UEstProc.h"
#include "platform/QtTranslation.h"
#include "platform/Strings.h"

#include "screen/DNmIcEnt.h"
#include "screen/UNmIcEnt.h"

#include <QStringView>
#include <QTranslator>

namespace nm {

QPointer<QObject> gDtmNmIcEnt;
QPointer<QObject> gDtmGnLibre;
QPointer<TFrmFormaProcesos> gFrmNmIcEnt;

namespace {
// Qt's Spanish translation when the module installed it; freed at unload.
QPointer<QTranslator> gTraduccionQt;
} // namespace

namespace {

// The text without the characters up to U+0020 at its ends, without copying.
QStringView trimmed(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text[begin].unicode() <= 0x20)
    ++begin;
  while (end > begin && text[end - 1].unicode() <= 0x20)
    --end;
  return text.sliced(begin, end - begin);
}

} // namespace

void LeerParametros(QString &T) {
  gSlParams = std::make_unique<TStringList>();
  TStringList &list = *gSlParams;
  while (!trimmed(T).isEmpty()) {
    // T does not change while one word is read; its trimmed form is compared at each character.
    const QStringView whole = trimmed(T);
    QString token;
    for (qsizetype i = 0; i < T.size(); ++i) {
      const QChar c = T[i];
      if (c != u' ' && c != u'"')
        token += c;
      if (c == u' ' || trimmed(token) == whole) {
        list.Add(trimmed(token).toString());
        if (!token.isEmpty()) {
          const qsizetype at = T.indexOf(token);
          if (at >= 0)
            T.remove(at, token.size());
        }
        T = Trim(T);
        break;
      }
      if (c == u'"') {
        T.remove(0, 1);
        const qsizetype close = T.indexOf(u'"');
        // Without a closing quote the word is empty and the rest stays to be read.
        token = close < 0 ? QString() : T.left(close);
        list.Add(trimmed(token).toString());
        T = Trim(close < 0 ? T : T.mid(close + 1));
        break;
      }
    }
  }
  // The filter clause is kept apart: the first word beginning with "AND" in list order.
  for (int i = list.Count() - 1; i >= 0; --i) {
    if (UpperCase(list[i]).startsWith(QStringLiteral("AND"))) {
      T = list[i];
      list.Delete(i);
    }
  }
}

void SepararVersion(const QString &text, QString &version, QString &date) {
  const qsizetype first = text.indexOf(u';');
  if (first < 0) {
    version = text;
    date.clear();
    return;
  }
  version = text.left(first);
  const qsizetype second = text.indexOf(u';', first + 1);
  date = second < 0 ? text.mid(first + 1) : text.mid(first + 1, second - first - 1);
}

void CargarSesion(int32_t hostHandle, const QString &protocol, const QString &alias,
                  const QString &server, const QString &user, const QString &password,
                  const QString &company, const QString &parameters, const QString &version) {
  gHandleTareas = hostHandle;
  gStParSrv = server;
  gStParUsu = user;
  gStParPas = password;
  gStParEmp = company;
  gStParHpv = parameters;
  gStAliasCnx = alias;
  if (!Trim(gStParHpv).isEmpty())
    LeerParametros(gStParHpv);
  gStProtocolo = protocol;
  gStServerGUID = QString::fromUtf16(kServerGUID);
  gStServerName = QString::fromUtf16(kServerName);
  gStServerGUIDNet = QString::fromUtf16(kServerGUIDNet);
  gStServerNameNet = QString::fromUtf16(kServerNameNet);
  gStPublicKeyToken = QString::fromUtf16(kPublicKeyToken);
  SepararVersion(version, gStVersionCliente, gStFechaCliente);
}

void CrearModulo() {
  // Qt's own texts in Spanish, unless the host has seen to it.
  gTraduccionQt = InstallQtSpanish(nullptr);
  gDtmNmIcEnt = Application()->CreateForm<TDtmNmIcEnt>();
  gDtmGnLibre = Application()->CreateForm<TDtmGnLibre>();
  gDtmGnLibre->setObjectName(QStringLiteral("DtmGnLibre"));
  gFrmNmIcEnt = Application()->CreateForm<TFrmNmIcEnt>();
}

void DescargarModulo() {
  delete gTraduccionQt.data();
  // The progress monitor's timer and code go with the library: free it before its screen.
  LiberarEstado();
  if (gFrmNmIcEnt) {
    gFrmNmIcEnt->close();
    delete gFrmNmIcEnt.data();
  }
  if (gDtmGnLibre)
    delete gDtmGnLibre.data();
  if (gDtmNmIcEnt)
    delete gDtmNmIcEnt.data();
}

} // namespace nm
