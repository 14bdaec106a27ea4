#pragma once
// The call list: a window of its own, opened from the Trace menu, with one
// row per call as the core's TCallTracker finds them, live, and the flow
// diagram of the selected call below it.
//
// The tracker takes every frame as a FrameConsumer of the main window; the
// list model catches up with it on a short timer (RefreshIntervalMs), never
// once per frame, so a fast replay costs one model update per interval. The
// rows are sorted by any column (a proxy over the model); Ctrl+C copies the
// selected rows as CSV (the table velmar-trace --calls prints); a
// double-click shows the call's first line in the trace. The texts of the
// protocol fields and the rows of the diagram come from the core.
#include <QAbstractTableModel>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "calls/CallFlow.h"
#include "calls/CallTracker.h"
#include "trace/FrameStore.h"

class QAction;
class QCheckBox;
class QScrollArea;
class QSortFilterProxyModel;
class QTableView;

class TCallListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column {
    Start,
    Direction,
    Tei,
    CallReference,
    Calling,
    Called,
    Answered,
    End,
    Duration,
    State,
    Cause,
    ClearedBy,
    Messages,
    ColumnCount
  };
  // The value a column sorts by (times in microseconds, numbers as numbers).
  static constexpr int SortRole = Qt::UserRole;

  explicit TCallListModel(const velmar::TCallTracker& Tracker, QObject* Parent = nullptr);

  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

  // The call of a row of this model.
  const velmar::TCall& Call(int Row) const;
  // Call Index changed (or is new); shown at the next CatchUp.
  void NoteChanged(size_t Index);
  // Inserts the rows of new calls and refreshes those that changed.
  void CatchUp();

  // "2026-03-02 09:16:11.250", local time.
  static QString TimeText(int64_t Usec);

 private:
  const velmar::TCallTracker& FTracker;
  int FRows = 0;  // the calls the view knows of
  size_t FChangedFirst = SIZE_MAX, FChangedLast = 0;
};

// The flow diagram: two lanes, terminal on the left and network on the
// right, an arrow per row with its absolute and relative time, its name and
// its main content; the layer-2 frames grey and dashed.
class TCallFlowView : public QWidget {
  Q_OBJECT

 public:
  explicit TCallFlowView(QWidget* Parent = nullptr);
  void SetRows(std::vector<velmar::TFlowRow> Rows);
  const std::vector<velmar::TFlowRow>& Rows() const { return FRows; }
  // The texts of row Row as the diagram writes them: times, name with content.
  QString TimeText(size_t Row) const;
  QString Label(size_t Row) const;
  // The vertical centre of a row's arrow.
  int ArrowY(size_t Row) const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  std::vector<velmar::TFlowRow> FRows;
};

class TCallWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int RefreshIntervalMs = 100;

  // Store: the display's frames, for the layer-2 rows; ShowFrame shows the
  // first line of the frame that arrived with that number (it must outlive
  // the window).
  TCallWindow(std::shared_ptr<const velmar::FrameStore> Store, std::function<void(uint64_t Number)> ShowFrame,
              QWidget* Parent = nullptr);
  // The views and the model read the tracker: they go first.
  ~TCallWindow() override;

  // The frame consumer to hand every frame to.
  velmar::TCallTracker& Tracker() { return FTracker; }
  // Shows every call now, without waiting for the timer.
  void CatchUp();

  QTableView* List = nullptr;
  TCallListModel* Model = nullptr;
  QSortFilterProxyModel* Sorted = nullptr;
  TCallFlowView* Flow = nullptr;
  QCheckBox* Layer2Frames = nullptr;  // "Layer-2-Rahmen zeigen"
  QAction* CopyAction = nullptr;

  // The call shown in the diagram, nullptr when none is selected.
  const velmar::TCall* SelectedCall() const;
  // The selected rows as CSV, in the order of their start.
  QString SelectedCsv() const;

 public slots:
  void Copy();

 private:
  void ShowFlow();
  void ShowFirstLine(const QModelIndex& Index);

  std::shared_ptr<const velmar::FrameStore> FStore;
  std::function<void(uint64_t)> FShowFrame;
  velmar::TCallTracker FTracker;
  QScrollArea* FFlowArea = nullptr;
  QTimer FRefresh;
  bool FSelectedChanged = false;
};
