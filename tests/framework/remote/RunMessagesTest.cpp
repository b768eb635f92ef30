// The run and login messages on the wire: the element order both ends rely on, and what a
// malformed message is told.

#include "framework/remote/RunMessages.h"
#include "tests/support/SameElements.h"

#include <gtest/gtest.h>

#include <functional>

namespace nm {
namespace {

// Pins the run and login messages as variant arrays: which element sits at which index, with which
// type, and how the structs read back from them. Messages are built with ToVariant and read with
// FromVariant. A round trip alone would miss the same mistake made on both sides, so single
// indexes and whole expected arrays are checked as well. The last test gives the parsers wrong
// input and expects EInvalidRunMessage with a given beginning.
const QString kRun = QStringLiteral("{0F8FAD5B-D9CB-469F-A165-70867728950E}");

TEST(RunMessages, ProcesarRequestElements) {
  const Variant p = ProcesarRequest{42,    kRun,    QStringLiteral("SELECT A\r\n"),
                                    45292, 45322.0, QStringLiteral("0042")}
                        .ToVariant();
  // Six values make eight elements: the message's name goes in front, and a boolean that this
  // initializer does not set goes last. The first value, 42, is therefore at index 1.
  ASSERT_EQ(p.Count(), 8);
  EXPECT_EQ(p.At(0).AsString(), QStringLiteral("Procesar"));
  // The type is checked apart from the value, since a reader at the other end may depend on the
  // type and not only on what it converts to.
  EXPECT_EQ(p.At(1).VarType(), varInteger);
  EXPECT_EQ(p.At(1).AsInteger(), 42);
  EXPECT_EQ(p.At(2).AsString(), kRun);
  // The line break at the end has to arrive unchanged.
  EXPECT_EQ(p.At(3).AsString(), QStringLiteral("SELECT A\r\n"));
  // The dates are given as plain numbers but must travel as varDate. Whole numbers like 45292 are
  // exact in a double, so comparing them for equality is sound.
  EXPECT_EQ(p.At(4).VarType(), varDate);
  EXPECT_EQ(p.At(4).AsDate(), 45292.0);
  EXPECT_EQ(p.At(5).AsDate(), 45322.0);
  EXPECT_EQ(p.At(6).AsString(), QStringLiteral("0042"));
  EXPECT_EQ(p.At(7).VarType(), varBoolean);
  EXPECT_FALSE(p.At(7).AsBoolean());

  const ProcesarRequest back = ProcesarRequest::FromVariant(p);
  EXPECT_EQ(back.sessionId, 42);
  EXPECT_EQ(back.runId, kRun);
  EXPECT_EQ(back.firstDate, 45292.0);
  EXPECT_EQ(back.lastDate, 45322.0);
  EXPECT_EQ(back.document, QStringLiteral("0042"));
}

TEST(RunMessages, ProgresoRequestElements) {
  const Variant q =
      ProgresoRequest{1, 42, QStringLiteral("QNmIcEnt"), QStringLiteral("ana"), kRun}.ToVariant();
  // The five values follow the name, so each sits one place later than in the initializer: company
  // at 1, session at 2, run id at 5.
  ASSERT_EQ(q.Count(), 6);
  EXPECT_EQ(q.At(0).AsString(), QStringLiteral("Progreso"));
  EXPECT_EQ(q.At(1).AsInteger(), 1);
  EXPECT_EQ(q.At(2).AsInteger(), 42);
  EXPECT_EQ(q.At(3).AsString(), QStringLiteral("QNmIcEnt"));
  EXPECT_EQ(q.At(4).AsString(), QStringLiteral("ana"));
  EXPECT_EQ(q.At(5).AsString(), kRun);
  const ProgresoRequest back = ProgresoRequest::FromVariant(q);
  EXPECT_EQ(back.company, 1);
  EXPECT_EQ(back.sessionId, 42);
  EXPECT_EQ(back.user, QStringLiteral("ana"));
}

// The wire order itself, element by element with its variant type, written out once here: the
// other tests read these messages through the parsers, which this pins.
TEST(RunMessages, EveryElementInItsPlaceOnTheWire) {
  // These two helpers fix the variant type of each expected element: a text decoded from UTF-8, or
  // a 32-bit integer.
  const auto text = [](const char *t) { return Variant(QString::fromUtf8(t)); };
  const auto integer = [](int32_t i) { return Variant(i); };
  EXPECT_TRUE(test::SameElements(
      ProcesarRequest{42, kRun, QStringLiteral("SELECT A"), 45292, 45322, QStringLiteral("0042")}
          .ToVariant(),
      VarArrayOf({text("Procesar"), integer(42), Variant(kRun), text("SELECT A"),
                  Variant::FromDate(45292), Variant::FromDate(45322), text("0042"),
                  Variant(false)})));
  // The warnings come right after the name, ahead of the file, while the other three counters
  // follow the bytes: 11 details written, 12 movements read, 13 faults.
  EXPECT_TRUE(test::SameElements(
      ProcesarReply{1, QStringLiteral("ICE.txt"), QByteArray("abc"), 11, 12, 13}.ToVariant(),
      VarArrayOf({text("Procesar"), integer(1), text("ICE.txt"), Variant(QByteArray("abc")),
                  integer(11), integer(12), integer(13)})));
  EXPECT_TRUE(test::SameElements(
      ProgresoRequest{1, 42, QStringLiteral("QNmIcEnt"), QStringLiteral("ana"), kRun}.ToVariant(),
      VarArrayOf({text("Progreso"), integer(1), integer(42), text("QNmIcEnt"), text("ana"),
                  Variant(kRun)})));
  // Here the warnings are the last counter, 25, unlike in the reply above where they come first.
  // Copying the order of one message to the other would swap them.
  EXPECT_TRUE(
      test::SameElements(ProgresoReply{QStringLiteral("Terminado"), 21, 22, 23, 24, 25}.ToVariant(),
                         VarArrayOf({text("Progreso"), text("Terminado"), integer(21), integer(22),
                                     integer(23), integer(24), integer(25)})));
  // The login messages carry no name in front, so the user is at index 1, the password at 2 and
  // the company at 4. Eight values give nine elements, as a final "N" is added that the
  // initializer does not supply.
  EXPECT_TRUE(test::SameElements(
      LoginData{QStringLiteral("NOMINA"), QStringLiteral("ana"), QStringLiteral("clave"),
                QStringLiteral("U"), 7, QStringLiteral("QNmIcEnt"), QStringLiteral("10.0.0.1"),
                QStringLiteral("DCOM")}
          .ToVariant(),
      VarArrayOf({text("NOMINA"), text("ana"), text("clave"), text("U"), integer(7),
                  text("QNmIcEnt"), text("10.0.0.1"), text("DCOM"), text("N")})));
  EXPECT_TRUE(
      test::SameElements(LoginReply{500, QStringLiteral("U"), QStringLiteral("Ana"), 2}.ToVariant(),
                         VarArrayOf({integer(500), text("U"), text("Ana"), integer(2)})));
}

TEST(RunMessages, RepliesKeepEveryCounterInItsPlace) {
  // Distinct values, so that two counters swapped on either side show.
  const Variant p =
      ProcesarReply{1, QStringLiteral("ICE.txt"), QByteArray("abc"), 11, 12, 13}.ToVariant();
  ASSERT_EQ(p.Count(), 7);
  EXPECT_EQ(p.At(0).AsString(), QStringLiteral("Procesar"));
  // The file's content must travel as a byte array: a text would go through an encoding and could
  // alter it.
  EXPECT_TRUE(p.At(3).IsByteArray());
  const ProcesarReply procesar = ProcesarReply::FromVariant(p);
  EXPECT_EQ(procesar.warnings, 1);
  EXPECT_EQ(procesar.fileName, QStringLiteral("ICE.txt"));
  EXPECT_EQ(procesar.bytes, QByteArray("abc"));
  EXPECT_EQ(procesar.detailsWritten, 11);
  EXPECT_EQ(procesar.movementsRead, 12);
  EXPECT_EQ(procesar.faults, 13);

  const Variant q = ProgresoReply{QStringLiteral("Terminado"), 21, 22, 23, 24, 25}.ToVariant();
  ASSERT_EQ(q.Count(), 7);
  EXPECT_EQ(q.At(0).AsString(), QStringLiteral("Progreso"));
  // Index 0 is the name, 1 the step and 2 the details written, which leaves the movements read,
  // 22, at 3.
  EXPECT_EQ(q.At(3).AsInteger(), 22) << "movements read";
  const ProgresoReply progreso = ProgresoReply::FromVariant(q);
  EXPECT_EQ(progreso.step, QStringLiteral("Terminado"));
  EXPECT_EQ(progreso.detailsWritten, 21);
  EXPECT_EQ(progreso.movementsRead, 22);
  EXPECT_EQ(progreso.movementsTotal, 23);
  EXPECT_EQ(progreso.faults, 24);
  EXPECT_EQ(progreso.warnings, 25);

  // Only the round trip is checked here; the places of these four elements are pinned by the test
  // above.
  const LoginReply login = LoginReply::FromVariant(
      LoginReply{500, QStringLiteral("U"), QStringLiteral("Ana"), 2}.ToVariant());
  EXPECT_EQ(login.sessionId, 500);
  EXPECT_EQ(login.userType, QStringLiteral("U"));
  EXPECT_EQ(login.userName, QStringLiteral("Ana"));
  EXPECT_EQ(login.company, 2);
}

TEST(RunMessages, LoginDataElements) {
  const Variant d = LoginData{QStringLiteral("NOMINA"),
                              QStringLiteral("ana"),
                              QStringLiteral("clave"),
                              QStringLiteral("U"),
                              7,
                              QStringLiteral("QNmIcEnt"),
                              QStringLiteral("10.0.0.1"),
                              QStringLiteral("DCOM")}
                        .ToVariant();
  // One more than the values given, the extra one being the "N" at index 8.
  ASSERT_EQ(d.Count(), 9);
  EXPECT_EQ(d.At(4).AsInteger(), 7);
  EXPECT_EQ(d.At(7).AsString(), QStringLiteral("DCOM"));
  EXPECT_EQ(d.At(8).AsString(), QStringLiteral("N"));
  const LoginData back = LoginData::FromVariant(d);
  EXPECT_EQ(back.alias, QStringLiteral("NOMINA"));
  EXPECT_EQ(back.user, QStringLiteral("ana"));
  EXPECT_EQ(back.password, QStringLiteral("clave"));
  EXPECT_EQ(back.company, 7);
  EXPECT_EQ(back.program, QStringLiteral("QNmIcEnt"));
  EXPECT_EQ(back.clientIp, QStringLiteral("10.0.0.1"));
  EXPECT_EQ(back.protocol, QStringLiteral("DCOM"));
}

// Puts the value into the parameter, which is passed by value, and returns it. Several cases start
// from the same message and each must find its other elements still valid, or the parser would
// complain about something else.
Variant Replaced(Variant v, int index, const Variant &value) {
  v.Put(index, value);
  return v;
}

TEST(RunMessages, MalformedMessagesSayWhatIsWrong) {
  // Valid messages from which cases are made by replacing one element, so that the error can only
  // be about that element.
  const Variant procesar =
      ProcesarRequest{1, kRun, QStringLiteral("S"), 1, 2, QStringLiteral("D")}.ToVariant();
  const Variant progreso =
      ProgresoRequest{1, 2, QStringLiteral("P"), QStringLiteral("U"), kRun}.ToVariant();
  // Only the fields that the login cases are judged on are filled in; the others keep their
  // defaults.
  LoginData data;
  data.user = QStringLiteral("u");
  data.password = QStringLiteral("c");
  data.company = 1;
  const Variant login = data.ToVariant();
  const Variant procesarReply = ProcesarReply{}.ToVariant();
  struct Case {
    const char *what;
    std::function<void()> read;
    const char *message; // the start of it
  };
  // Cases of the wrong shape include a byte array of exactly 8 bytes and the plain number 8, so
  // that neither a length nor a value of 8 passes for an array of 8 elements. The lambdas refer to
  // the messages above and run in the loop below, while those still exist.
  const Case cases[] = {
      {"procesar of 7",
       [] {
         // The numbers would also be wrong as elements, for instance 1 where the name belongs. The
         // expected text shows that the count is judged first.
         ProcesarRequest::FromVariant(VarArrayOf({1, 2, 3, 4, 5, 6, 7}));
       },
       "La solicitud «Procesar» no es válida: debe tener 8 elementos."},
      {"procesar as bytes", [] { ProcesarRequest::FromVariant(Variant(QByteArray(8, 'x'))); },
       "La solicitud «Procesar» no es válida: debe tener 8 elementos."},
      {"procesar not an array", [] { ProcesarRequest::FromVariant(Variant(8)); },
       "La solicitud «Procesar» no es válida: debe tener 8 elementos."},
      {"run id not a GUID",
       [&] { ProcesarRequest::FromVariant(Replaced(procesar, 2, Variant("run-1"))); },
       "La solicitud «Procesar» no es válida: el identificador de ejecución «run-1» no es un "
       "GUID."},
      {"date not a date",
       [&] { ProcesarRequest::FromVariant(Replaced(procesar, 4, Variant("mañana"))); },
       "La solicitud «Procesar» no es válida: el elemento 4: "},
      {"session null",
       [&] { ProgresoRequest::FromVariant(Replaced(progreso, 2, Variant::Null())); },
       "La solicitud «Progreso» no es válida: el elemento 2: "},
      {"progreso of 7",
       [] {
         // One element too many is refused just like one too few.
         ProgresoRequest::FromVariant(VarArrayOf({1, 2, 3, 4, 5, 6, 7}));
       },
       "La solicitud «Progreso» no es válida: debe tener 6 elementos."},
      {"procesar reply short",
       [] {
         ProcesarReply::FromVariant(VarArrayOf({1, 2}));
       },
       "La respuesta «Procesar» no es válida: debe tener 7 elementos."},
      {"procesar reply without bytes",
       [&] { ProcesarReply::FromVariant(Replaced(procesarReply, 3, Variant::Null())); },
       "La respuesta «Procesar» no es válida: el elemento 3: "},
      {"login reply empty", [] { LoginReply::FromVariant(VarArrayOf(TVariantList{})); },
       "La respuesta «ProgramLogin» no es válida: debe tener 4 elementos."},
      {"login data short",
       [] {
         // The count is reported here too, although the second element is a number where the
         // user's text belongs.
         LoginData::FromVariant(VarArrayOf({1, 2, 3}));
       },
       "ProgramLogin: los datos de ingreso deben ser un arreglo de 9 elementos"},
      {"login user a number", [&] { LoginData::FromVariant(Replaced(login, 1, Variant(5))); },
       "ProgramLogin: el usuario y la contraseña deben ser textos"},
      {"login company text", [&] { LoginData::FromVariant(Replaced(login, 4, Variant("uno"))); },
       "ProgramLogin: la empresa debe ser un número"},
      {"login company too big", [&] { LoginData::FromVariant(Replaced(login, 4, Variant(40000))); },
       "ProgramLogin: la empresa 40000 está fuera de rango"},
      {"login company negative", [&] { LoginData::FromVariant(Replaced(login, 4, Variant(-1))); },
       "ProgramLogin: la empresa -1 está fuera de rango"},
  };
  // The two companies out of range, 40000 and -1, are proper integers: they get past the check
  // that refuses "uno" and fail on their value, which the message repeats.
  for (const Case &c : cases) {
    try {
      c.read();
      // Records the failure without throwing, so the remaining cases still run. An exception of
      // another type is not caught below and would end the test at that case.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const EInvalidRunMessage &e) {
      // Only the beginning is compared: where the expected text stops after "el elemento 4: ", the
      // rest of the message is left open. The literals hold accents and « » quotes, so they have
      // to be decoded as UTF-8 to match.
      EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(c.message)))
          << c.what << ": " << e.Message().toStdString();
    }
  }
}

} // namespace
} // namespace nm
