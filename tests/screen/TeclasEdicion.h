#pragma once

// Editing keys in the screen's filtered edits, sent as Qt's X11 platform delivers them: Delete
// with the text U+007F, Backspace with U+0008, control letters with their control codes, arrows
// and Home/End with none. Shared by the offscreen tests and the ones under a real X server.

#include "screen/UNmIcEnt.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace nm::test {

inline void TeclaX11(QWidget *widget, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QString text;
  if (key == Qt::Key_Delete)
    text = QString(QChar(0x7F));
  else if (key == Qt::Key_Backspace)
    text = QString(QChar(0x08));
  else if ((mods & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
    text = QString(QChar(key - Qt::Key_A + 1));
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(widget, &release);
}

// Delete, Backspace, arrows, Home/End and the clipboard shortcuts edit every filtered field.
inline void EditingKeysAlwaysWork(TFrmNmIcEnt &frm) {
  for (QLineEdit *edit : {frm.EdtFecInic, frm.EdtFecFina, frm.EdtNroDocu}) {
    SCOPED_TRACE(edit->objectName().toStdString());
    const QString inicial =
        edit == frm.EdtNroDocu ? QStringLiteral("4521") : QStringLiteral("15/02/2024");
    edit->setText(inicial);
    edit->setFocus();
    edit->end(false);
    TeclaX11(edit, Qt::Key_Home);
    TeclaX11(edit, Qt::Key_Delete);
    EXPECT_EQ(edit->text(), inicial.mid(1)) << "Delete after Home";
    TeclaX11(edit, Qt::Key_End);
    TeclaX11(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), inicial.mid(1).chopped(1)) << "Backspace after End";
    TeclaX11(edit, Qt::Key_Left);
    TeclaX11(edit, Qt::Key_Delete);
    const QString editado = inicial.mid(1).chopped(2);
    EXPECT_EQ(edit->text(), editado) << "Delete after Left";

    QApplication::clipboard()->clear();
    TeclaX11(edit, Qt::Key_A, Qt::ControlModifier);
    TeclaX11(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), editado) << "Ctrl+A, Ctrl+C";
    TeclaX11(edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), QString()) << "Ctrl+X after Ctrl+A";
    TeclaX11(edit, Qt::Key_V, Qt::ControlModifier);
    TeclaX11(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), editado + editado) << "Ctrl+V twice";
    TeclaX11(edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), editado) << "Ctrl+Z";
  }
}

} // namespace nm::test
