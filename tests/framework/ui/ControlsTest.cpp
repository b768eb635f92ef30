// The controls of the maker's package: gauge, calendar button, query-by-example button, save
// dialog.

#include "framework/ui/Gauge.h"
#include "framework/ui/QSDBQbe.h"
#include "framework/ui/QsFecha.h"
#include "framework/ui/SaveDialog.h"
#include "platform/DateFormat.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/QtTranslation.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/support/TestSupport.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace nm {
namespace {

TEST(Gauge, ProgressStaysInsideItsRange) {
  struct Case {
    int min, max, progress, expected, percent;
  };
  // Percent is the share of the range, not of the maximum: 15 in 10..20 is 5 of 10, so 50. The
  // range 0..0 must give 0 for both values instead of dividing by zero.
  const Case cases[] = {
      {0, 100, 50, 50, 50},   {0, 100, 150, 100, 100}, {0, 100, -5, 0, 0},
      {0, 250, 125, 125, 50}, {0, 0, 10, 0, 0},        {10, 20, 15, 15, 50},
  };
  for (const Case &c : cases) {
    TGauge gauge;
    // Both limits are set before the progress, so the expected value is the progress held to the
    // final range: 150 in 0..100 gives 100.
    gauge.SetMinValue(c.min);
    gauge.SetMaxValue(c.max);
    gauge.SetProgress(c.progress);
    EXPECT_EQ(gauge.Progress(), c.expected) << c.min << ".." << c.max << " progress " << c.progress;
    EXPECT_EQ(gauge.PercentDone(), c.percent)
        << c.min << ".." << c.max << " progress " << c.progress;
  }
  // Here the progress comes first and the limit moves afterwards, so 80 has to be brought down to
  // 40 by the new maximum.
  TGauge gauge;
  gauge.SetProgress(80);
  gauge.SetMaxValue(40);
  EXPECT_EQ(gauge.Progress(), 40) << "a lower maximum brings the progress down with it";
}

// Red sits in the lowest byte and green in the next: 255 * 256 = 65280. The three different values
// in the last check would expose red and blue swapped on the way to QColor.
TEST(Gauge, ColoursKeepTheSuitesByteOrder) {
  EXPECT_EQ(RGB(0, 255, 0), 65280u);
  EXPECT_EQ(RGB(255, 0, 0), 255u);
  EXPECT_EQ(ToQColor(RGB(10, 20, 30)), QColor(10, 20, 30));
}

// The bar fills its share of the width in ForeColor over BackColor (painted without a display).
TEST(Gauge, PaintsTheShareDoneInTheForeColour) {
  TGauge gauge;
  gauge.SetForeColor(RGB(0, 0, 255));
  gauge.SetBackColor(clWhite);
  // With the text on, its glyphs could cover the pixels sampled in the middle row.
  gauge.SetShowText(false);
  gauge.resize(101, 20);
  // The frame is 100 pixels wide inside its 1-pixel border: progress p fills columns 0..p-1.
  for (const int progress : {0, 25, 50, 100}) {
    gauge.SetProgress(progress);
    const QImage image = gauge.grab().toImage();
    const int y = image.height() / 2;
    // The samples lie one column either side of the edge: at 25, column 24 must be blue and column
    // 26 white. At 0 there is no filled column to look at, and progress - 1 would fall outside the
    // image.
    if (progress > 1) {
      EXPECT_EQ(QColor(image.pixel(progress - 1, y)), QColor(Qt::blue)) << "progress " << progress;
    }
    // At 100 the bar is full, and column 101 would be past the last column of a 101-pixel image.
    if (progress < 99) {
      EXPECT_EQ(QColor(image.pixel(progress + 1, y)), QColor(Qt::white)) << "progress " << progress;
    }
  }
}

TEST(CalendarButton, MouseDownComesBeforeTheCalendarAndAPickBeforeClick) {
  TQsFecha button;
  button.show();
  QStringList order;
  QObject::connect(&button, &TQsFecha::MouseDown, &button,
                   [&](Qt::MouseButton which, Qt::KeyboardModifiers, int, int) {
                     order << QStringLiteral("down");
                     EXPECT_EQ(which, Qt::LeftButton);
                     // The date is set inside the handler to show that MouseDown runs before the
                     // calendar reads it: the calendar must open on 15 February.
                     button.SetFecha(QStringLiteral("15/02/2024"));
                   });
  QObject::connect(&button, &TQsFecha::Click, &button,
                   [&] { order << QStringLiteral("click ") + button.Fecha(); });
  // This sends a press and a release, yet only "down" may be logged, because Click is held back
  // until a date is picked.
  QTest::mouseClick(&button, Qt::LeftButton);
  ASSERT_TRUE(button.Popup()->isVisible()) << "the calendar drops down on the press";
  EXPECT_EQ(button.Calendario()->selectedDate(), QDate(2024, 2, 15));
  EXPECT_EQ(order, QStringList{"down"}) << "no Click until a date is picked";
  // Picking stores the date, hides the popup and raises Click; the handler already reads the new
  // text, day first: 5 March is 05/03/2024.
  button.PickDate(QDate(2024, 3, 5));
  EXPECT_FALSE(button.Popup()->isVisible());
  EXPECT_EQ(order, (QStringList{"down", "click 05/03/2024"}));
}

TEST(CalendarButton, ADateTextThatIsNoDateStartsTheCalendarToday) {
  TQsFecha button;
  button.show();
  // The text has the right shape but February 2024 ends on the 29th, so it must count as no date.
  button.SetFecha(QStringLiteral("31/02/2024"));
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(button.Calendario()->selectedDate(), ToQDate(Date()));
  // Enter in the calendar picks the selected date as a click does.
  int clicks = 0;
  QObject::connect(&button, &TQsFecha::Click, &button, [&] { ++clicks; });
  button.Calendario()->setSelectedDate(QDate(2024, 12, 31));
  // QCalendarWidget emits activated on Enter; emitting it by hand stands in for the key. The count
  // of 1 also shows that setSelectedDate alone is not a pick.
  emit button.Calendario()->activated(QDate(2024, 12, 31));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(button.Fecha(), QStringLiteral("31/12/2024"));
}

// Any dataset with Active/Close/Open will do; this one writes down what it was asked.
struct RecordingDataSet {
  // A reference to the test's list, so dataset calls and the button's setup land in one sequence
  // whose order can be compared.
  QStringList &log;
  bool active = false;
  bool Active() const { return active; }
  void Close() {
    log << QStringLiteral("close");
    active = false;
  }
  void Open() {
    log << QStringLiteral("open");
    active = true;
  }
};

// The first click finds the dataset closed and only opens it; the second finds it open and closes
// it first, so that it reopens with the new parameters. Setup precedes both.
TEST(QueryButton, ParametersFirstThenTheDatasetOpensAgain) {
  QStringList log;
  RecordingDataSet dataSet{log};
  TQSDBQbe button;
  button.SetDataset(&dataSet);
  EXPECT_EQ(button.Dataset(), &dataSet);
  button.OnSetupParametros = [&] { log << QStringLiteral("setup"); };
  button.click();
  button.click();
  EXPECT_EQ(log, (QStringList{"setup", "open", "setup", "close", "open"}));
}

// The dataset starts open and setup throws before it is touched: nothing is logged and it stays
// open.
TEST(QueryButton, AFailingSetupLeavesTheDatasetAsItWasAndIsShown) {
  QStringList log;
  RecordingDataSet dataSet{log, true};
  TQSDBQbe button;
  button.SetDataset(&dataSet);
  button.OnSetupParametros = [] {
    throw Exception(QStringLiteral("Hay inconsistencias con las fechas..."));
  };
  // Must exist before the click, since the error appears in a modal dialog that would otherwise
  // wait for someone to answer.
  test::ModalAnswerer answerer;
  button.click();
  EXPECT_TRUE(log.isEmpty()) << log.join(',').toStdString();
  EXPECT_TRUE(dataSet.active);
  EXPECT_EQ(answerer.texts(), QStringList{"Hay inconsistencias con las fechas..."});
  // Called directly, Ejecutar lets the exception out; it is the click that turns it into a
  // message.
  EXPECT_THROW(button.Ejecutar(), Exception);

  TQSDBQbe empty;
  EXPECT_THROW(empty.Ejecutar(), Exception) << "a press with no dataset says so";
}

TEST(SaveDialog, OpensInTheLastFolderUsedElseTheDocumentsFolder) {
  test::TempDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Documents")));
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("salidas")));
  // HOME points at the temporary folder while the dialogs run, so the documents folder is found
  // there. It is put back before the ASSERT below, which could leave the test early.
  const QByteArray home = qgetenv("HOME");
  qputenv("HOME", dir.path().toLocal8Bit());
  QStringList opened;
  test::ModalAnswerer answers;
  answers.onFileDialog = [&](QFileDialog *d) {
    opened << d->directory().absolutePath();
    d->selectFile(dir.file(QStringLiteral("salidas/ICE.txt")));
    // QFileDialog's accept is protected, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(d, "accept");
  };
  // Each pass builds a new TSaveDialog, so the folder has to be remembered outside the object. The
  // first pass expects none remembered yet and opens in Documents; accepting a file in salidas
  // makes the second open there.
  for (int i = 0; i < 2; ++i) {
    TSaveDialog dialog;
    dialog.FileName = QStringLiteral("ICE.txt");
    EXPECT_TRUE(dialog.Execute());
  }
  qputenv("HOME", home);
  ASSERT_EQ(opened.size(), 2);
  EXPECT_EQ(opened[0], QDir(dir.file(QStringLiteral("Documents"))).absolutePath());
  EXPECT_EQ(opened[1], QDir(dir.file(QStringLiteral("salidas"))).absolutePath());
}

TEST(QtTexts, TheSpanishTranslationAndLocaleReachQtsOwnWidgets) {
  // InstallQtSpanish must not have succeeded earlier in this process, or the first call below
  // could not be told from a repeat.
  ASSERT_FALSE(QtTextsInSpanish()) << "nothing installed yet";
  QObject owner;
  ASSERT_NE(InstallQtSpanish(&owner), nullptr) << "qt6-translations-l10n is not installed";
  EXPECT_TRUE(QtTextsInSpanish());
  EXPECT_EQ(InstallQtSpanish(&owner), nullptr) << "a second call installs nothing more";
  EXPECT_EQ(QLocale().monthName(1), QStringLiteral("enero"));
  QCalendarWidget calendar;
  EXPECT_EQ(calendar.locale().monthName(3), QStringLiteral("marzo"));
  // The save dialog's own buttons.
  QFileDialog dialog;
  // A native dialog would have no Qt button box for findChild to reach.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  auto *box = dialog.findChild<QDialogButtonBox *>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancelar"));
  // Only the English text is ruled out, leaving the translation free in its wording for Save.
  EXPECT_NE(box->button(QDialogButtonBox::Save)->text(), QStringLiteral("&Save"));
}

TEST(SaveDialog, TheFileListShowsDatesAsTheSuiteWritesThem) {
  test::TempDir dir;
  QFile f(dir.file(QStringLiteral("ICE.txt")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  ASSERT_TRUE(f.flush()); // the write must not touch the time set next
  // Day, month and hour are chosen to be unambiguous: 02/01 can only be day first for 2 January,
  // and 14:05 needs a 24-hour clock.
  const QDateTime cuando(QDate(2027, 1, 2), QTime(14, 5));
  ASSERT_TRUE(f.setFileTime(cuando, QFileDevice::FileModificationTime));
  f.close();
  QString fecha;
  test::ModalAnswerer answers;
  answers.onFileDialog = [&](QFileDialog *d) {
    // "treeView" is the object name Qt gives the detailed list in its own dialog, so this depends
    // on Qt's widget-based dialog being used.
    auto *lista = d->findChild<QTreeView *>(QStringLiteral("treeView"));
    ASSERT_NE(lista, nullptr);
    // The folder is read in the background: until its file shows.
    EXPECT_TRUE(QTest::qWaitFor([&] {
      // The root index is read again on each poll because the model is still filling. Column 0
      // holds the name and column 3 the modification date.
      const QModelIndex raiz = lista->rootIndex();
      for (int r = 0; r < lista->model()->rowCount(raiz); ++r)
        if (lista->model()->index(r, 0, raiz).data().toString() == QStringLiteral("ICE.txt"))
          fecha = lista->model()->index(r, 3, raiz).data().toString();
      return !fecha.isEmpty();
    })) << "the file never showed in the list";
    d->reject();
  };
  TSaveDialog dialog;
  dialog.InitialDir = dir.path();
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(fecha, QStringLiteral("02/01/2027 14:05"));
}

TEST(SaveDialog, SuiteFiltersAndDefaultExtension) {
  // A filter is label|patterns pairs. Patterns already in the label are not added twice; otherwise
  // they are appended in brackets, with semicolons turned into the spaces Qt expects.
  EXPECT_EQ(TSaveDialog::NameFilters(QStringLiteral("Archivo de Texto (*.txt)|*.txt")),
            QStringList{"Archivo de Texto (*.txt)"});
  EXPECT_EQ(TSaveDialog::NameFilters(QStringLiteral("Texto|*.txt;*.csv|Todos|*.*")),
            (QStringList{"Texto (*.txt *.csv)", "Todos (*.*)"}));
  struct Case {
    const char *name, *ext, *expected;
  };
  // The extension works with or without its dot, and a name that already has one keeps it:
  // salida.dat does not become salida.dat.txt.
  const Case cases[] = {
      {"/tmp/salida", ".txt", "/tmp/salida.txt"},
      {"/tmp/salida", "txt", "/tmp/salida.txt"},
      {"/tmp/salida.dat", ".txt", "/tmp/salida.dat"},
      {"/tmp/salida", "", "/tmp/salida"},
      {"", ".txt", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(TSaveDialog::WithDefaultExt(c.name, c.ext), QString::fromUtf8(c.expected))
        << c.name << " + " << c.ext;
}

TEST(SaveDialog, OffersTheProposedNameAndReturnsTheConfirmedOne) {
  test::TempDir dir;
  TSaveDialog dialog;
  dialog.DefaultExt = QStringLiteral(".txt");
  dialog.Filter = QStringLiteral("Archivo de Texto (*.txt)|*.txt");
  // A full path goes in, but the name box must show only NMICENT_01.txt; the folder part decides
  // where the dialog opens.
  dialog.FileName = dir.file(QStringLiteral("NMICENT_01.txt"));

  test::ModalAnswerer answerer;
  QString offered;
  answerer.onFileDialog = [&](QFileDialog *fileDialog) {
    auto *name = fileDialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    offered = name->text();
    // Typed without folder or extension, so the result shows both being added: the dialog's folder
    // in front and DefaultExt behind, giving elegido.txt.
    name->setText(QStringLiteral("elegido"));
    QMetaObject::invokeMethod(fileDialog, "accept");
  };
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(offered, QStringLiteral("NMICENT_01.txt"));
  EXPECT_EQ(dialog.FileName, dir.file(QStringLiteral("elegido.txt")));

  // The same dialog object is run again, so a cancel that cleared or replaced the earlier choice
  // would show in FileName.
  answerer.onFileDialog = [](QFileDialog *fileDialog) { fileDialog->reject(); };
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.FileName, dir.file(QStringLiteral("elegido.txt"))) << "a cancel keeps the name";
}

} // namespace
} // namespace nm
