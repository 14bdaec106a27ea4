#pragma once
// TReplayBar: the tool bar of a replay ("Wiedergabe"). It shows that a
// replay runs and how far it has come (frames delivered), that it is paused,
// and that it ended, with the number of frames; it pauses and resumes the
// replay, changes its speed, and asks for the capture to be replayed again.
// It shows itself while a replay is attached and hides when none is.
#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <QToolBar>
#include <cstddef>

class TReplayControl;

class TReplayBar : public QToolBar {
  Q_OBJECT

 public:
  explicit TReplayBar(QWidget* Parent = nullptr);

  // The replay shown and controlled; nullptr: none (the bar hides). Replay
  // must stay until it is detached.
  void Attach(TReplayControl* Replay, const QString& Name);
  // The replay's end (every frame delivered), with the frames it brought and
  // whether any line was drawn of them.
  void ShowEnded(size_t Frames, bool AllSwitchesOff);

  QAction* PauseAction() const { return FPause; }
  QAction* AgainAction() const { return FAgain; }
  QComboBox* SpeedBox() const { return FSpeed; }
  QString StatusText() const { return FStatus->text(); }
  // The speeds offered, as the driver takes them (0: as fast as possible).
  static const QList<double>& Speeds();

 signals:
  void AgainRequested();

 private:
  void Update();

  TReplayControl* FModel = nullptr;
  QString FName;
  bool FEnded = false;
  QAction* FPause = nullptr;
  QAction* FAgain = nullptr;
  QComboBox* FSpeed = nullptr;
  QLabel* FStatus = nullptr;
  QTimer FTimer;
};
