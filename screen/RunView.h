#pragma once

// What a generation run needs of the screen it runs on, and the values it runs with.
//
// TRunValues are taken once, when the run starts: the session it belongs to (company as an
// integer, session identifier, user, program), the preview's dates and document, and the worker's
// login. The run, the worker and every later call read these, whatever the session globals and
// the form say by then.
//
// TRunView is the form as the run sees it; TFrmNmIcEnt implements it. Everything is called on
// the user-interface thread.

#include "platform/DateTime.h"
#include "worker/WorkerSession.h"

#include <QString>

#include <cstdint>

class QLabel;
class QWidget;

namespace nm {

class SClientDataSet;
class TGauge;
class TSaveDialog;

struct TRunValues {
  int16_t company = 0;
  int32_t session = 0;
  QString user;
  QString program;
  TDateTime firstDate = 0;
  TDateTime lastDate = 0;
  QString document;
  // The worker's login: the session as it stands when the run starts (the worker converts its
  // company text itself, as its login data asks).
  TWorkerSession login;
};

// The progress display the monitor is given (owned by the form).
struct TProgressControls {
  TGauge *gauge = nullptr;
  QLabel *information = nullptr;
  QLabel *elapsed = nullptr;
  QLabel *item = nullptr;
};

class TRunView {
public:
  virtual ~TRunView() = default;

  // The caption of the run's message boxes.
  virtual QString RunTitle() const = 0;
  // The preview the run generates (its query, open).
  virtual SClientDataSet &RunPreview() = 0;
  // The values of a run starting now: the session's and the preview's.
  virtual TRunValues CaptureRunValues() = 0;
  // While the run waits: the company selector, the dates, the document and "Consultar" take
  // nothing.
  virtual void LockForRun(bool locked) = 0;
  // The run button (the locked base control); null when there is none.
  virtual QWidget *RunButton() = 0;
  // The base form's busy bar.
  virtual void ShowBusy(bool busy) = 0;
  virtual TProgressControls ProgressControls() = 0;
  // Shows (and makes current) or hides the progress tab.
  virtual void ShowProgressTab(bool shown) = 0;
  // Processes pending window messages once.
  virtual void ProcessMessages() = 0;
  // The run's start on the server clock (the form keeps it).
  virtual void SetRunStart(TDateTime start) = 0;
  virtual TDateTime RunStart() const = 0;
  virtual void EnableErrorReport(bool enabled) = 0;
  // The save dialog, and the window it opens over.
  virtual TSaveDialog &RunSaveDialog() = 0;
  virtual QWidget *DialogParent() = 0;
};

} // namespace nm
