// A small module for the host's tests: the load, unload and size entry points over one form
// with an edit, a digits-only edit, buttons that show a message, save a file or fail, and labels
// that show the session and the size the host asked for.

#include "module/CNmIcEnt.h"

#include "framework/ui/Forms.h"
#include "framework/ui/Guard.h"
#include "framework/ui/SaveDialog.h"
#include "platform/Exception.h"
#include "platform/WinText.h"

#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace nm;

// The class declares no signals or slots of its own. Each button is wired to a lambda with the
// form as context object, so the connections end when the form is deleted.
class TFrmPrueba : public QWidget {
public:
  TFrmPrueba() {
    setObjectName(QStringLiteral("FrmPrueba"));
    setWindowTitle(QStringLiteral("Pantalla de prueba"));
    auto *layout = new QVBoxLayout(this);
    // Returns the widget with its own type, so one helper serves edits, labels and buttons and its
    // result can go straight into a typed field. The order of the calls is the order from top to
    // bottom.
    auto add = [&](auto *widget, const char *name) {
      widget->setObjectName(QString::fromLatin1(name));
      layout->addWidget(widget);
      return widget;
    };
    nombre = add(new QLineEdit(this), "EdtNombre");
    numero = add(new QLineEdit(this), "EdtNumero");
    // Only this edit is filtered: its events reach eventFilter() before the edit handles them.
    numero->installEventFilter(this);
    sesion = add(new QLabel(this), "LblSesion");
    tamano = add(new QLabel(this), "LblTamano");
    auto *saludar = add(new QPushButton(QStringLiteral("Saludar"), this), "BtnSaludar");
    auto *guardar = add(new QPushButton(QStringLiteral("Guardar"), this), "BtnGuardar");
    auto *fallar = add(new QPushButton(QStringLiteral("Fallar"), this), "BtnFallar");
    // The second box depends on the first one's result: IDYES gives "sí" and every other result
    // gives "no".
    connect(saludar, &QPushButton::clicked, this, Guarded([this] {
              const int answer = Application()->MessageBox(
                  QStringLiteral("Hola, ") + nombre->text() + QStringLiteral("\rSegunda línea"),
                  windowTitle(), MB_YESNO | MB_ICONQUESTION);
              Application()->MessageBox(answer == IDYES ? QStringLiteral("Respuesta: sí")
                                                        : QStringLiteral("Respuesta: no"),
                                        windowTitle(), MB_OK | MB_ICONINFORMATION);
            }));
    connect(guardar, &QPushButton::clicked, this, Guarded([this] {
              TSaveDialog dialog;
              dialog.FileName = QStringLiteral("salida");
              dialog.DefaultExt = QStringLiteral(".txt");
              dialog.Filter = QStringLiteral("Archivo de Texto (*.txt)|*.txt");
              if (!dialog.Execute(this))
                return;
              // FileName is read again after Execute(), since before it the field held just the
              // suggestion "salida". WriteOnly empties a file that already exists, and the QFile
              // destructor closes it.
              QFile file(dialog.FileName);
              if (!file.open(QIODevice::WriteOnly))
                throw EInOutError(QStringLiteral("No se pudo escribir ") + dialog.FileName);
              file.write("contenido de prueba\n");
            }));
    // Qt does not support exceptions that leave a slot, so the throw happens inside the Guarded
    // wrapper.
    connect(fallar, &QPushButton::clicked, this,
            Guarded([] { throw Exception(QStringLiteral("Falla de prueba con acentos: ñáé")); }));
  }

  bool eventFilter(QObject *watched, QEvent *event) override {
    // The type test must come before the cast, which is valid only for key events. Keys without
    // text, such as the arrows, go through; "7" goes through and "a" is swallowed.
    if (watched == numero && event->type() == QEvent::KeyPress) {
      const QString text = static_cast<QKeyEvent *>(event)->text();
      if (!text.isEmpty() && !text.front().isDigit())
        return true; // the keystroke is dropped
    }
    return QWidget::eventFilter(watched, event);
  }

  void resizeEvent(QResizeEvent *event) override {
    // Qt has already stored the new geometry when this event arrives, so width() and height() give
    // the new size, for example "500x300" after the load.
    tamano->setText(QStringLiteral("%1x%2").arg(width()).arg(height()));
    QWidget::resizeEvent(event);
  }

  QLineEdit *nombre;
  QLineEdit *numero;
  QLabel *sesion;
  QLabel *tamano;
};

// Becomes null by itself when the form is deleted, which the resize entry point relies on.
QPointer<TFrmPrueba> gForm;

QString text(const NmWideChar *value) {
  return FromWide(value);
}

} // namespace

uint32_t QOpLoadDllW(int32_t, const NmWideChar *protocol, const NmWideChar *alias,
                     const NmWideChar *server, const NmWideChar *user, const NmWideChar *password,
                     const NmWideChar *company, const NmWideChar *parameters,
                     const NmWideChar *version) {
  // Refused before a form exists, so 0 stands for a failed load and there is nothing to undo.
  if (text(user) == QStringLiteral("rechazado"))
    return 0;
  gForm = Application()->CreateForm<TFrmPrueba>();
  const char *expected = std::getenv("NM_TEST_CLAVE_ESPERADA");
  // An unset variable counts as a wrong password. The label shows only the verdict, not the
  // password itself.
  const bool passwordOk = expected && text(password) == QString::fromUtf8(expected);
  // The arg() overload with several strings replaces all the markers in one pass, so a value that
  // itself contains "%1" is shown as it is.
  gForm->sesion->setText(
      QStringLiteral("usuario=%1 empresa=%2 servidor=%3 protocolo=%4 alias=%5 parametros=%6 "
                     "version=%7 clave=%8")
          .arg(text(user), text(company), text(server), text(protocol), text(alias),
               text(parameters), text(version),
               passwordOk ? QStringLiteral("correcta") : QStringLiteral("incorrecta")));
  gForm->resize(500, 300);
  return static_cast<uint32_t>(gForm->winId());
}

void QOpUnLoadDll(void) {
  // The form goes before the application object that created it. Deleting a null pointer does
  // nothing, so an unload without a form also works.
  delete gForm.data();
  FreeApplication();
  std::fputs("QOpUnLoadDll\n", stdout);
  // A piped stdout is buffered, so the flush makes the line visible to a reading process at once.
  std::fflush(stdout);
}

#ifndef NM_SIN_TAMANO
// Left out when NM_SIN_TAMANO is defined. Calls before the load or after the unload find gForm
// null and are ignored.
void CambiarTamano(int32_t width, int32_t height) {
  if (gForm)
    gForm->resize(width, height);
}
#endif
