/*
 * Toolbar that pauses a replay, sets its speed and shows its progress. Attach ties it to a replay
 * model, copies the model's pause state and speed into the controls and starts a timer that polls
 * the frame count through Update. User actions go straight to the model, while a repeat is only
 * requested by signal. ShowEnded stops the polling and freezes the final text until the next
 * Attach.
 */
#include "ReplayBar.h"

#include <QAction>
#include <QLocale>

#include "VelmarUnit.h"

namespace {

constexpr int UpdateIntervalMs = 250;

// German digit grouping: 12345 is shown as 12.345.
QString Count(size_t Frames) { return QLocale(QLocale::German).toString(static_cast<qulonglong>(Frames)); }

}  // namespace

const QList<double>& TReplayBar::Speeds() {
  // The value 0 stands for no pacing and gets its own text in the list.
  static const QList<double> List = {0.5, 1.0, 2.0, 10.0, 100.0, 0.0};
  return List;
}

TReplayBar::TReplayBar(QWidget* Parent) : QToolBar(QStringLiteral("Wiedergabe"), Parent) {
  setObjectName(QStringLiteral("Wiedergabe"));
  setMovable(false);
  FPause = addAction(QStringLiteral("Anhalten"));
  FPause->setCheckable(true);
  FPause->setToolTip(QStringLiteral("Wiedergabe anhalten oder fortsetzen"));
  connect(FPause, &QAction::toggled, this, [this](bool Paused) {
    FPause->setText(Paused ? QStringLiteral("Fortsetzen") : QStringLiteral("Anhalten"));
    if (FModel) FModel->SetPaused(Paused);
    Update();
  });
  addWidget(new QLabel(QStringLiteral(" Tempo: "), this));
  FSpeed = new QComboBox(this);
  for (const double Speed : Speeds())
    FSpeed->addItem(Speed == 0 ? QStringLiteral("so schnell wie m\u00F6glich")
                               : QStringLiteral("%1 \u00D7").arg(QLocale(QLocale::German).toString(Speed)),
                    Speed);
  FSpeed->setToolTip(QStringLiteral("1 \u00D7: wie aufgezeichnet"));
  // The activated signal comes only from the user's choice, so setting the index in Attach does
  // not send the speed back to the model.
  connect(FSpeed, &QComboBox::activated, this, [this](int Index) {
    if (FModel) FModel->SetSpeed(FSpeed->itemData(Index).toDouble());
  });
  addWidget(FSpeed);
  addSeparator();
  FAgain = addAction(QStringLiteral("Erneut abspielen"));
  FAgain->setToolTip(QStringLiteral("Die Aufzeichnung noch einmal von vorn abspielen"));
  connect(FAgain, &QAction::triggered, this, &TReplayBar::AgainRequested);
  addSeparator();
  FStatus = new QLabel(this);
  FStatus->setContentsMargins(6, 0, 6, 0);
  addWidget(FStatus);
  FTimer.setInterval(UpdateIntervalMs);
  connect(&FTimer, &QTimer::timeout, this, &TReplayBar::Update);
  hide();
}

void TReplayBar::Attach(TReplayControl* Model, const QString& Name) {
  FModel = Model;
  FName = Name;
  // Must be reset before the Update below, which returns at once while FEnded is set.
  FEnded = false;
  if (!Model) {
    FTimer.stop();
    hide();
    return;
  }
  {
    // Without the blocker, setChecked could fire toggled and call SetPaused on the model whose
    // state is only being read. The handler does not run, so the text is set here as well.
    const QSignalBlocker Block(FPause);
    FPause->setChecked(Model->Paused());
    FPause->setText(Model->Paused() ? QStringLiteral("Fortsetzen") : QStringLiteral("Anhalten"));
  }
  const int Index = FSpeed->findData(Model->Speed());
  if (Index >= 0) {
    FSpeed->setCurrentIndex(Index);
  } else {
    // A speed outside the list, such as 5, is added as an entry of its own. It stays there, so a
    // later Attach with the same speed finds it.
    FSpeed->addItem(QStringLiteral("%1 \u00D7").arg(QLocale(QLocale::German).toString(Model->Speed())), Model->Speed());
    FSpeed->setCurrentIndex(FSpeed->count() - 1);
  }
  FPause->setEnabled(true);
  FSpeed->setEnabled(true);
  show();
  Update();
  FTimer.start();
}

void TReplayBar::ShowEnded(size_t Frames, bool AllSwitchesOff) {
  FEnded = true;
  FTimer.stop();
  FPause->setEnabled(false);
  FSpeed->setEnabled(false);
  QString Text = QStringLiteral("Wiedergabe beendet: %1 Rahmen").arg(Count(Frames));
  if (AllSwitchesOff && Frames > 0)
    Text += QStringLiteral(" (alle Schalter aus: Trace > Neu darstellen zeigt sie mit den Schaltern von jetzt)");
  FStatus->setText(Text);
  FStatus->setToolTip(FName);
}

void TReplayBar::Update() {
  // FModel stays set after the end, so FEnded is what keeps a late call from overwriting the
  // closing text.
  if (!FModel || FEnded) return;
  const QString Frames = Count(FModel->FramesDelivered());
  FStatus->setText(FModel->Paused() ? QStringLiteral("Wiedergabe angehalten: %1 Rahmen").arg(Frames)
                                    : QStringLiteral("Wiedergabe l\u00E4uft: %1 Rahmen").arg(Frames));
  FStatus->setToolTip(FName);
}
