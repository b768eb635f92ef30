#pragma once

// The host's main window: it loads a module's screen, embeds it, forwards its own size to the
// module and unloads the module when it closes.

#include "host/HostOptions.h"
#include "host/ModuleLoader.h"

#include <QPointer>
#include <QWidget>

namespace nm::host {

class THostWindow : public QWidget {
  Q_OBJECT

public:
  explicit THostWindow(TModuleLibrary &library);
  ~THostWindow() override;

  // Hands the session to the module and embeds the window it returns. Throws Exception when the
  // module gives no window.
  void LoadModule(const THostOptions &options, const QString &password);
  // Unloads the module once; later calls do nothing.
  void UnloadModule();
  bool Loaded() const { return loaded_; }

  // The module's screen while it is loaded.
  QWidget *Screen() const { return screen_; }
  QWidget *Container() const { return container_; }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

private:
  TModuleLibrary &library_;
  QWidget *container_ = nullptr;
  QPointer<QWidget> screen_;
  bool loaded_ = false;
};

} // namespace nm::host
