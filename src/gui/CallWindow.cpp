/*
 * Shows the calls of a tracker as a sortable table and draws the message flow of the current one
 * below it as arrows between two lanes. Reports from the tracker only mark a call as changed and
 * start a timer; when it fires, the model announces new and changed rows together, and the diagram
 * is rebuilt if its call was among them. The model holds no copy of the calls, just a row count
 * and the span of changes. The table shows a sort proxy, so a row taken from it must be mapped to
 * the source before its call is looked up.
 */
#include "CallWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "calls/CallTable.h"
#include "protocol/Layer3.h"

namespace {

QString Utf8(const std::string& Text) { return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())); }

// Rounds towards the past on both sides of zero: 1500 gives 1, and -1 gives -((1 + 999) / 1000) =
// -1, where plain division would give 0.
int64_t Milliseconds(int64_t Usec) { return Usec >= 0 ? Usec / 1000 : -((-Usec + 999) / 1000); }

// Empty times and durations sort before every real one.
constexpr qlonglong Missing = std::numeric_limits<qlonglong>::min();

}  // namespace

// --- the list --------------------------------------------------------------

TCallListModel::TCallListModel(const velmar::TCallTracker& Tracker, QObject* Parent)
    : QAbstractTableModel(Parent), FTracker(Tracker) {}

// Answers with the count last announced, not the tracker's present size, because a view must hear
// of new rows through the insert signals before it sees them.
int TCallListModel::rowCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : FRows; }

int TCallListModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : ColumnCount; }

// Row is a row of this model, not of the sorted view, and is not checked against the tracker's
// size here.
const velmar::TCall& TCallListModel::Call(int Row) const { return FTracker.Calls()[static_cast<size_t>(Row)]; }

QString TCallListModel::TimeText(int64_t Usec) {
  return QDateTime::fromMSecsSinceEpoch(Milliseconds(Usec)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Each cell has two faces: text for display, and under SortRole a raw value where the text would
// sort wrongly, as "10.0" would before "9.0".
QVariant TCallListModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= FRows || (Role != Qt::DisplayRole && Role != SortRole)) return {};
  const velmar::TCall& C = Call(Index.row());
  const bool Sort = Role == SortRole;
  const auto Time = [Sort](const std::optional<int64_t>& Usec) -> QVariant {
    // Sorting uses the full microseconds, so two calls that show the same millisecond still come
    // in their true order.
    if (Sort) return Usec ? qlonglong(*Usec) : Missing;
    return Usec ? TimeText(*Usec) : QString();
  };
  switch (Index.column()) {
    case Start:
      return Time(C.StartUsec);
    case Direction:
      return C.Incoming ? QStringLiteral("kommend") : QStringLiteral("gehend");
    case Tei:
      return int(C.Tei());
    case CallReference:
      return qulonglong(C.CallReference);
    case Calling:
      return Utf8(C.Calling);
    case Called:
      return Utf8(C.Called);
    case Answered:
      return Time(C.AnsweredUsec);
    case End:
      return Time(C.EndUsec());
    case Duration: {
      const auto Usec = C.DurationUsec();
      if (Sort) return Usec ? qlonglong(*Usec) : Missing;
      return Usec ? Utf8(velmar::FormatSeconds(*Usec)) : QString();
    }
    case State:
      // Sorted by the numeric value of the state, not alphabetically by its name.
      return Sort ? QVariant(int(C.State())) : QVariant(QString::fromLatin1(velmar::CallStateName(C.State())));
    case Cause: {
      // A negative value means that there is no cause: the cell stays blank, and the number itself
      // sorts it before the real causes.
      const int Value = C.Cause();
      if (Sort) return Value;
      if (Value < 0) return QString();
      static const velmar::TLayer3 CauseTexts;  // CauseText keeps no state
      return QStringLiteral("%1 %2").arg(Value).arg(Utf8(CauseTexts.CauseText(Value)));
    }
    case ClearedBy: {
      // Three cases: network, terminal, or not known, which leaves the cell blank.
      const auto ByNetwork = C.ClearedByNetwork();
      if (!ByNetwork) return QString();
      return *ByNetwork ? QStringLiteral("Netz") : QStringLiteral("Endger\u00E4t");
    }
    case Messages:
      return qulonglong(C.Messages());
    default:
      return {};
  }
}

QVariant TCallListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole)
    return QAbstractTableModel::headerData(Section, Orientation, Role);
  // Section indexes this array directly, so the titles must stay in the order of the column
  // constants used in data().
  static const char* const Titles[ColumnCount] = {
      "Beginn", "Richtung",  "TEI",     "Call Reference", "Rufende Nummer",     "Gerufene Nummer", "Angenommen",
      "Ende",   "Dauer (s)", "Zustand", "Ursache",        "Ausgel\u00F6st von", "Nachrichten"};
  if (Section < 0 || Section >= ColumnCount) return {};
  return QString::fromUtf8(Titles[Section]);
}

// Only widens one span and emits nothing. Changes to calls 3 and 9 are later announced as 3 to 9,
// which costs some needless repainting but no list of indices.
void TCallListModel::NoteChanged(size_t Index) {
  FChangedFirst = std::min(FChangedFirst, Index);
  FChangedLast = std::max(FChangedLast, Index);
}

// Brings the views up to date in one step: first the row count, then the changed span.
void TCallListModel::CatchUp() {
  const int Known = FRows;
  const int Now = static_cast<int>(FTracker.Calls().size());
  if (Now < Known) {  // the tracker was cleared
    beginResetModel();
    FRows = Now;
    endResetModel();
  } else if (Now > Known) {
    beginInsertRows({}, Known, Now - 1);
    FRows = Now;
    endInsertRows();
  }
  // Only rows the views knew before need a change signal. With 5 known rows and a span of 3 to 7,
  // rows 3 and 4 are announced here; 5 to 7 came with the insertion.
  if (FChangedFirst < static_cast<size_t>(Known)) {
    const int Last = static_cast<int>(std::min(FChangedLast, static_cast<size_t>(Known) - 1));
    emit dataChanged(index(static_cast<int>(FChangedFirst), 0), index(Last, ColumnCount - 1));
  }
  // This pair is the empty span: the next index noted becomes both its first and last, and until
  // then the test above fails for any row count.
  FChangedFirst = SIZE_MAX;
  FChangedLast = 0;
}

// --- the diagram -----------------------------------------------------------

namespace {

struct FlowGeometry {
  int Line;       // one text line
  int Row;        // one arrow with its label
  int Header;     // the lane titles
  int TimeWidth;  // the time column
  int TerminalX, NetworkX;
};

// Worked out afresh from the font and width on each use, so that the size hint, the arrow
// positions and the painting agree.
FlowGeometry Geometry(const QWidget& W) {
  const QFontMetrics M(W.font());
  FlowGeometry G;
  G.Line = M.height();
  G.Row = G.Line * 2 + 4;
  G.Header = G.Line * 2;
  G.TimeWidth = M.horizontalAdvance(QStringLiteral("00:00:00.000  +00000.000")) + 12;
  G.TerminalX = G.TimeWidth + M.horizontalAdvance(QStringLiteral("TEI 127")) + 16;
  // The lanes stay at least 300 pixels apart. With TerminalX at 250, a width of 500 puts the
  // network lane at 550, and a width of 900 puts it at 860.
  G.NetworkX = std::max(G.TerminalX + 300, W.width() - 40);
  return G;
}

}  // namespace

TCallFlowView::TCallFlowView(QWidget* Parent) : QWidget(Parent) {}

void TCallFlowView::SetRows(std::vector<velmar::TFlowRow> Rows) {
  FRows = std::move(Rows);
  updateGeometry();
  // The scroll area does not resize its widget, so the view does it itself. The width never
  // shrinks here, while the height follows the number of rows.
  resize(std::max(width(), sizeHint().width()), sizeHint().height());
  update();
}

QString TCallFlowView::TimeText(size_t Row) const {
  if (Row >= FRows.size()) return {};
  const velmar::TFlowRow& R = FRows[Row];
  const QString Absolute =
      QDateTime::fromMSecsSinceEpoch(Milliseconds(R.TimeUsec)).toString(QStringLiteral("HH:mm:ss.zzz"));
  return Absolute + QStringLiteral("  +") + Utf8(velmar::FormatSeconds(R.SinceStartUsec));
}

QString TCallFlowView::Label(size_t Row) const {
  if (Row >= FRows.size()) return {};
  const velmar::TFlowRow& R = FRows[Row];
  QString Text = Utf8(R.Name);
  if (!R.Detail.empty()) Text += QStringLiteral("  ") + Utf8(R.Detail);
  return Text;
}

// Leaves one text line above the arrow for its label. With a line of 16 pixels, a row is 36 and
// the header 32, so the first arrows lie at 58 and 94.
int TCallFlowView::ArrowY(size_t Row) const {
  const FlowGeometry G = Geometry(*this);
  return G.Header + static_cast<int>(Row) * G.Row + G.Line + G.Line / 2 + 2;
}

QSize TCallFlowView::sizeHint() const {
  const FlowGeometry G = Geometry(*this);
  int LabelWidth = 300;
  const QFontMetrics M(font());
  for (size_t I = 0; I < FRows.size(); ++I) LabelWidth = std::max(LabelWidth, M.horizontalAdvance(Label(I)) + 40);
  // At this width Geometry puts the network lane LabelWidth to the right of the terminal lane, so
  // the longest label fits between them.
  return {G.TerminalX + LabelWidth + 40, G.Header + static_cast<int>(FRows.size()) * G.Row + G.Line};
}

void TCallFlowView::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.fillRect(rect(), palette().base());
  const FlowGeometry G = Geometry(*this);
  const QColor Ink = palette().text().color();
  P.setPen(Ink);
  const int Bottom = G.Header + static_cast<int>(FRows.size()) * G.Row;
  P.drawText(QRect(G.TerminalX - 100, 0, 200, G.Line), Qt::AlignCenter, QStringLiteral("Endger\u00E4t"));
  P.drawText(QRect(G.NetworkX - 100, 0, 200, G.Line), Qt::AlignCenter, QStringLiteral("Netz"));
  P.drawLine(G.TerminalX, G.Line + 2, G.TerminalX, Bottom);
  P.drawLine(G.NetworkX, G.Line + 2, G.NetworkX, Bottom);

  for (size_t I = 0; I < FRows.size(); ++I) {
    const velmar::TFlowRow& R = FRows[I];
    const int Y = ArrowY(I);
    // Layer 2 rows are dashed and greyed, to set them apart from the call's own messages.
    const QColor Colour = R.Layer2 ? palette().color(QPalette::Disabled, QPalette::Text) : Ink;
    QPen Pen(Colour);
    Pen.setStyle(R.Layer2 ? Qt::DashLine : Qt::SolidLine);
    P.setPen(Pen);
    const int From = R.FromNetwork ? G.NetworkX : G.TerminalX;
    const int To = R.FromNetwork ? G.TerminalX : G.NetworkX;
    P.drawLine(From, Y, To, Y);
    // The base of the arrowhead lies back towards the sender: to the right of the tip for an arrow
    // from the network, otherwise to the left.
    const int Tip = R.FromNetwork ? 8 : -8;
    QPainterPath Head;
    Head.moveTo(To, Y);
    Head.lineTo(To + Tip, Y - 4);
    Head.lineTo(To + Tip, Y + 4);
    Head.closeSubpath();
    P.fillPath(Head, Colour);
    P.setPen(Colour);
    P.drawText(QRect(G.TerminalX + 6, Y - G.Line - 2, G.NetworkX - G.TerminalX - 12, G.Line), Qt::AlignCenter,
               Label(I));
    P.drawText(QRect(4, Y - G.Line / 2, G.TimeWidth, G.Line), Qt::AlignLeft | Qt::AlignVCenter, TimeText(I));
    P.drawText(QRect(G.TimeWidth, Y - G.Line / 2, G.TerminalX - G.TimeWidth - 6, G.Line),
               Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("TEI %1").arg(R.Tei));
  }
}

// --- the window ------------------------------------------------------------

TCallWindow::TCallWindow(std::shared_ptr<const velmar::FrameStore> Store, std::function<void(uint64_t)> ShowFrame,
                         QWidget* Parent)
    : QWidget(Parent, Qt::Window), FStore(std::move(Store)), FShowFrame(std::move(ShowFrame)) {
  setWindowTitle(QStringLiteral("Gespr\u00E4che"));

  Model = new TCallListModel(FTracker, this);
  Sorted = new QSortFilterProxyModel(this);
  Sorted->setSourceModel(Model);
  Sorted->setSortRole(TCallListModel::SortRole);

  List = new QTableView;
  List->setModel(Sorted);
  List->setSortingEnabled(true);
  List->sortByColumn(TCallListModel::Start, Qt::AscendingOrder);
  List->setSelectionBehavior(QAbstractItemView::SelectRows);
  List->setSelectionMode(QAbstractItemView::ExtendedSelection);
  List->setEditTriggers(QAbstractItemView::NoEditTriggers);
  List->verticalHeader()->hide();
  List->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  List->setContextMenuPolicy(Qt::ActionsContextMenu);

  CopyAction = new QAction(QStringLiteral("Als CSV kopieren"), List);
  CopyAction->setShortcut(QKeySequence::Copy);
  // The shortcut works only while the list or a child of it has the focus; the same action also
  // forms the list's context menu.
  CopyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(CopyAction, &QAction::triggered, this, &TCallWindow::Copy);
  List->addAction(CopyAction);

  Flow = new TCallFlowView;
  FFlowArea = new QScrollArea;
  FFlowArea->setWidget(Flow);
  FFlowArea->setWidgetResizable(false);
  Layer2Frames = new QCheckBox(QStringLiteral("Layer-2-Rahmen zeigen"));

  auto* Lower = new QWidget;
  auto* LowerLayout = new QVBoxLayout(Lower);
  LowerLayout->setContentsMargins(0, 0, 0, 0);
  LowerLayout->addWidget(Layer2Frames);
  LowerLayout->addWidget(FFlowArea, 1);
  auto* Split = new QSplitter(Qt::Vertical);
  Split->addWidget(List);
  Split->addWidget(Lower);
  Split->setStretchFactor(0, 1);
  Split->setStretchFactor(1, 1);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Split);
  resize(1000, 700);

  // Connected after setModel, which gives the view a new selection model. The diagram follows the
  // current row, whereas copying takes all selected rows.
  connect(List->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { ShowFlow(); });
  connect(List, &QTableView::doubleClicked, this, &TCallWindow::ShowFirstLine);
  connect(Layer2Frames, &QCheckBox::toggled, this, [this] { ShowFlow(); });

  FRefresh.setSingleShot(true);
  FRefresh.setInterval(RefreshIntervalMs);
  connect(&FRefresh, &QTimer::timeout, this, &TCallWindow::CatchUp);
  FTracker.OnCall = [this](const velmar::TCall& Call, bool) {
    Model->NoteChanged(Call.Index);
    // Compared by address, as both refer to an element of the tracker's own calls.
    if (const velmar::TCall* Shown = SelectedCall(); Shown == &Call) FSelectedChanged = true;
    // A running timer is not restarted, so a steady stream of reports cannot keep putting the
    // refresh off.
    if (!FRefresh.isActive()) FRefresh.start();
  };
}

// Members are destroyed before QWidget deletes its children, so the model would outlive the
// tracker it refers to. The list, proxy and model therefore go here, each before the one it reads
// from.
TCallWindow::~TCallWindow() {
  FTracker.OnCall = nullptr;
  delete List;
  delete Sorted;
  delete Model;
}

void TCallWindow::CatchUp() {
  // A direct call does the work of a pending timeout, which is then no longer needed.
  FRefresh.stop();
  Model->CatchUp();
  if (FSelectedChanged) ShowFlow();
}

const velmar::TCall* TCallWindow::SelectedCall() const {
  const QModelIndex Current = List->selectionModel()->currentIndex();
  if (!Current.isValid()) return nullptr;
  const QModelIndex Source = Sorted->mapToSource(Current);
  if (!Source.isValid()) return nullptr;
  return &Model->Call(Source.row());
}

void TCallWindow::ShowFlow() {
  // Cleared whatever led here, so that the next CatchUp does not rebuild a diagram that is already
  // current.
  FSelectedChanged = false;
  const velmar::TCall* Call = SelectedCall();
  if (Call == nullptr) {
    Flow->SetRows({});
    return;
  }
  Flow->SetRows(velmar::CallFlow(*Call, Layer2Frames->isChecked() ? FStore.get() : nullptr));
}

QString TCallWindow::SelectedCsv() const {
  std::vector<const velmar::TCall*> Calls;
  // One index per selected row, in rows of the proxy; each is mapped before the call is fetched.
  for (const QModelIndex& Row : List->selectionModel()->selectedRows())
    Calls.push_back(&Model->Call(Sorted->mapToSource(Row).row()));
  if (Calls.empty()) return {};
  return Utf8(velmar::CallsToCsv(Calls));
}

void TCallWindow::Copy() {
  const QString Csv = SelectedCsv();
  // With nothing selected, the clipboard keeps what it held.
  if (!Csv.isEmpty()) QApplication::clipboard()->setText(Csv);
}

void TCallWindow::ShowFirstLine(const QModelIndex& Index) {
  if (!Index.isValid() || !FShowFrame) return;
  // The index comes from the sorted view, so it is mapped first; a call without events leads
  // nowhere.
  const velmar::TCall& Call = Model->Call(Sorted->mapToSource(Index).row());
  if (!Call.Events.empty()) FShowFrame(Call.Events.front().FrameNumber);
}
