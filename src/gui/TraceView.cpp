/*
 * Shows the lines of a frame store and follows its end while new frames arrive. Frames are stored
 * with their line counts only; the text of a line is drawn when it is painted, copied or searched,
 * so a change of switches means counting again. Incoming frames only schedule a refresh, which
 * updates scroll bars and viewport for many frames at once. While another thread reads the store,
 * HoldAppends keeps it unchanged: appends, clears and redraws wait and are applied when the last
 * hold is released. Selection ends are absolute line numbers, discarded lines included, whereas
 * scroll values count rows, including the note row about discarded lines.
 */
#include "TraceView.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <utility>

#include "trace/TraceLine.h"
#include "util/Windows1252.h"

namespace {

// Lines longer than this are painted only where they are in sight.
constexpr size_t LongLineChars = 1024;

// Scroll bars take int, but row counts and pixel widths can be larger; such values are capped at
// INT_MAX, and negative ones, as when everything fits, become 0.
int ClampToInt(long long Value) { return static_cast<int>(std::clamp<long long>(Value, 0, INT_MAX)); }

}  // namespace

// Each octet becomes exactly one QChar, so string positions equal columns. Out is overwritten,
// which lets callers reuse one string for many lines.
void DecodeWindows1252(std::string_view Text, QString& Out) {
  Out.resize(static_cast<qsizetype>(Text.size()));
  QChar* Dest = Out.data();
  for (const char C : Text) {
    const auto Octet = static_cast<unsigned char>(C);
    *Dest++ = QChar(velmar::Windows1252ToUnicode(Octet));
  }
}

QString DecodeWindows1252(std::string_view Text) {
  QString Out;
  DecodeWindows1252(Text, Out);
  return Out;
}

// Takes the system's fixed font if it really has fixed pitch, then the families named here in
// their order, then any installed one that qualifies.
QFont TTraceView::FixedPitchFont() {
  const QFont System = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (QFontInfo(System).fixedPitch()) return System;
  const auto Confirmed = [&System](const QString& Family, QFont& Out) {
    if (!QFontDatabase::isFixedPitch(Family) || QFontDatabase::isPrivateFamily(Family)) return false;
    QFont Font = System;
    Font.setFamilies({Family});
    // QFontInfo describes the font actually matched, so a family that is missing and silently
    // replaced by a proportional one is rejected here.
    if (!QFontInfo(Font).fixedPitch()) return false;
    Out = Font;
    return true;
  };
  QFont Chosen;
  for (const char* Family : {"DejaVu Sans Mono", "Liberation Mono", "Noto Mono", "Courier New", "FreeMono"})
    if (Confirmed(QString::fromLatin1(Family), Chosen)) return Chosen;
  for (const QString& Family : QFontDatabase::families())
    if (Confirmed(Family, Chosen)) return Chosen;
  return System;  // none confirmed: long lines are still cut to what is in sight
}

TTraceView::TTraceView(std::shared_ptr<velmar::FrameStore> Store, QWidget* Parent)
    : QAbstractScrollArea(Parent),
      FStoreShare(std::move(Store)),
      FStore(*FStoreShare),
      FHeld(FStore.MaxBytes()),
      FDrawer(FStore) {
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The kinds' colours are chosen for a white ground, whatever the theme.
  QPalette Ground = viewport()->palette();
  Ground.setColor(QPalette::Base, Qt::white);
  Ground.setColor(QPalette::Window, Qt::white);
  viewport()->setPalette(Ground);
  // paintEvent fills its area with white itself.
  viewport()->setAutoFillBackground(false);
  viewport()->setCursor(Qt::IBeamCursor);

  FRedrawPoll.setInterval(20);
  connect(&FRedrawPoll, &QTimer::timeout, this, &TTraceView::FinishBackgroundRedraw);

  FRefreshTimer.setSingleShot(true);
  FRefreshTimer.setInterval(RefreshIntervalMs);
  connect(&FRefreshTimer, &QTimer::timeout, this, &TTraceView::Refresh);

  setFont(FixedPitchFont());

  FCopyAction = new QAction(tr("&Kopieren"), this);
  FCopyAction->setShortcut(QKeySequence::Copy);
  // Limits the shortcut to times when the view or a child of it has the focus, so that text fields
  // elsewhere in the window keep their own copy key.
  FCopyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(FCopyAction, &QAction::triggered, this, &TTraceView::Copy);
  addAction(FCopyAction);

  FSelectAllAction = new QAction(tr("&Alles markieren"), this);
  FSelectAllAction->setShortcut(QKeySequence::SelectAll);
  FSelectAllAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(FSelectAllAction, &QAction::triggered, this, &TTraceView::SelectAll);
  addAction(FSelectAllAction);

  // These come after the actions are created, because UpdateActions dereferences both.
  UpdateMetrics();
  UpdateActions();
}

TTraceView::~TTraceView() {
  // The redraw worker writes into members of this view, so it must have ended before they are
  // destroyed; the flag makes it skip the counting of the frames left.
  FRedrawCancel.store(true);
  if (FRedrawWorker.joinable()) FRedrawWorker.join();
}

void TTraceView::AddFrame(const velmar::TraceFrame& Frame, velmar::TraceSwitches Switches) {
  // The lines are counted (and their longest measured) as they are drawn
  // now; they are drawn again, the same, whenever they are shown or saved.
  if (FHolding) {
    // The width of waiting frames is kept apart in FHeldMaxChars and merged on release, because a
    // redraw finishing meanwhile overwrites FMaxChars.
    FHeld.Append(Frame, Switches, FDrawer.CountLines(Frame, Switches, &FHeldMaxChars));
    return;
  }
  const uint32_t Lines = FDrawer.CountLines(Frame, Switches, &FMaxChars);
  FStore.Append(Frame, Switches, Lines);
  // A frame without lines of its own can still push old lines out of the store, and then the view
  // has to be refreshed too.
  if (Lines > 0 || FStore.DiscardedLines() != FSeenDiscarded) ScheduleRefresh();
}

// Counts every stored frame's lines under the new switches. Small stores are done at once; above
// FBackgroundRedrawFrames a thread does the counting, and FinishBackgroundRedraw applies the
// result. A further call during that time lands in FRedrawOnRelease, where the latest switches
// win.
void TTraceView::Redraw(velmar::TraceSwitches Switches) {
  if (FHolding) {
    // The store is being read elsewhere: drawn anew on release.
    FRedrawOnRelease = Switches;
    return;
  }
  if (FStore.FrameCount() > FBackgroundRedrawFrames) {
    // Taken before the frame count is read for the vector below, so that the store keeps exactly
    // these frames until the counts are applied.
    HoldAppends(true);
    FRedrawSwitches = Switches;
    FRedrawDone.store(false);
    FRedrawCancel.store(false);
    // Sized before the thread starts: the worker only fills existing slots, one for each frame.
    FRedrawCounts.assign(FStore.FrameCount(), 0);
    FRedrawLongest = 0;
    FRedrawWorker = std::thread([this, Share = FStoreShare, Switches] {
      // The worker needs a drawer of its own, since painting goes on using FDrawer on the window's
      // thread.
      velmar::TraceLineDrawer Drawer(*Share);
      size_t I = 0;
      Share->ForEachFrame(0, FRedrawCounts.size(), [&](const velmar::StoredFrame& Frame) {
        // This leaves only the callback for one frame; the loop runs on to its end without
        // counting, and FRedrawDone is still set.
        if (FRedrawCancel.load(std::memory_order_relaxed)) return;
        FRedrawCounts[I++] = Drawer.CountLines(Frame.Frame, Switches, &FRedrawLongest);
      });
      FRedrawDone.store(true, std::memory_order_release);
    });
    FRedrawPoll.start();
    return;
  }
  // Reset first because the count below only raises it, and the longest line may be shorter under
  // the new switches.
  FMaxChars = 0;
  ApplyRedraw(Switches, [this](const velmar::StoredFrame& Frame) {
    return FDrawer.CountLines(Frame.Frame, Frame.Switches, &FMaxChars);
  });
}

void TTraceView::FinishBackgroundRedraw() {
  if (!FRedrawWorker.joinable() || !FRedrawDone.load(std::memory_order_acquire)) return;
  // A save or a search that began meanwhile still reads the store: the
  // lines change once it is done.
  if (FHolds > 1) return;
  // Reached only when the redraw's own hold is the last one and the worker has finished, so the
  // join does not block for long and no other reader sees the lines change.
  FRedrawWorker.join();
  FRedrawPoll.stop();
  size_t I = 0;
  // The counts are handed out by a running index, so Reswitch has to visit the frames in the same
  // order as the worker did.
  ApplyRedraw(FRedrawSwitches, [this, &I](const velmar::StoredFrame&) { return FRedrawCounts[I++]; });
  // ApplyRedraw has set the horizontal range from the old width, which is why the ranges are
  // computed once more below.
  FMaxChars = FRedrawLongest;
  FRedrawCounts = {};
  UpdateScrollRanges(FollowsTail(), 0);
  HoldAppends(false);  // the frames that waited, and what was asked for meanwhile
}

void TTraceView::ApplyRedraw(velmar::TraceSwitches Switches,
                             const std::function<uint32_t(const velmar::StoredFrame&)>& Count) {
  // The position is noted before Reswitch changes the line numbers. The top frame serves as the
  // anchor because it stays the same frame while its first line may move; a view at the end stays
  // at the end.
  const bool Follow = FollowsTail();
  const size_t TopFrame = FStore.FrameOfLine(TopLine());
  FStore.Reswitch(Switches, Count);
  // The selection's line numbers would now point at other lines.
  FHasSelection = false;
  FDragging = false;
  UpdateScrollRanges(Follow, 0);
  if (!Follow && TopFrame < FStore.FrameCount())
    verticalScrollBar()->setValue(ClampToInt(static_cast<long long>(FStore.Frame(TopFrame).FirstLine) + NoteRows()));
  UpdateActions();
  viewport()->update();
  emit CurrentLineChanged();
}

void TTraceView::ScheduleRefresh() {
  // The running timer is not restarted, so a steady stream of frames cannot put the refresh off;
  // calls within one interval share it.
  if (FRefreshPending) return;
  FRefreshPending = true;
  FRefreshTimer.start();
}

// Holds are counted because a redraw, a search and a save can overlap. With a redraw and a search
// both holding, the first release lowers the count from 2 to 1 and the store stays untouched; a
// release without a hold is ignored.
void TTraceView::HoldAppends(bool Hold) {
  if (Hold) {
    ++FHolds;
    FHolding = true;
    return;
  }
  if (FHolds == 0 || --FHolds > 0) return;
  // Must be false before Clear and Redraw are called below, as both would otherwise put their work
  // off again.
  FHolding = false;
  if (FClearOnRelease) {
    FClearOnRelease = false;
    // Empties only the store. FHeld was emptied when the clear was asked for, so what it holds now
    // arrived afterwards and is appended next.
    Clear();
  }
  FHeld.ForEachFrame(0, FHeld.FrameCount(), [this](const velmar::StoredFrame& Frame) {
    // The line count measured on arrival is reused, together with the switches the frame came
    // with.
    FStore.Append(Frame.Frame, Frame.Switches, Frame.LineCount);
  });
  FMaxChars = std::max(FMaxChars, FHeldMaxChars);
  FHeldMaxChars = 0;
  if (FHeld.FrameCount() > 0) ScheduleRefresh();
  FHeld.Clear();
  // A redraw asked for while held takes in the frames held meanwhile too.
  if (const std::optional<velmar::TraceSwitches> Switches = std::exchange(FRedrawOnRelease, std::nullopt))
    Redraw(*Switches);
}

void TTraceView::Clear() {
  if (FHolding) {
    // The store is being read elsewhere; it is emptied on release.
    FHeld.Clear();
    FClearOnRelease = true;
    return;
  }
  FStore.Clear();
  FMaxChars = 0;
  FSeenDiscarded = 0;
  FHasSelection = false;
  FDragging = false;
  FRefreshTimer.stop();
  FRefreshPending = false;
  // The empty view is set to follow, so the next lines are shown at the end.
  UpdateScrollRanges(true, 0);
  UpdateActions();
  viewport()->update();
  emit CurrentLineChanged();
}

void TTraceView::Refresh() {
  FRefreshTimer.stop();
  FRefreshPending = false;
  // Must be read before the range changes: new rows raise the maximum, and a view at the end would
  // no longer look like one.
  const bool Follow = FollowsTail();
  long long Shift = 0;
  const uint64_t Discarded = FStore.DiscardedLines();
  if (Discarded != FSeenDiscarded) {
    // The lines in sight moved up by the discarded count, less the note row
    // that appears with the first discard.
    const int OldNoteRows = FSeenDiscarded > 0 ? 1 : 0;
    // If the first discard takes 100 lines, the shift is 100 - (1 - 0) = 99: the line in row 150
    // now has index 50 and, below the note, row 51. A later discard of 50 lines shifts by 50.
    Shift = static_cast<long long>(Discarded - FSeenDiscarded) - (NoteRows() - OldNoteRows);
    FSeenDiscarded = Discarded;
    emit LinesDiscarded(static_cast<quint64>(Discarded));
  }
  UpdateScrollRanges(Follow, Shift);
  UpdateActions();
  viewport()->update();
}

// Counts whole rows only, so the last line is never left half cut at the end position. At least 1
// keeps page steps and ranges usable in a tiny viewport.
int TTraceView::VisibleRows() const { return std::max(1, viewport()->height() / FLineHeight); }

// Also true when all rows fit and the maximum is 0, so a view that fills up starts to follow by
// itself.
bool TTraceView::FollowsTail() const {
  const QScrollBar* Bar = verticalScrollBar();
  return Bar->value() >= Bar->maximum();
}

void TTraceView::UpdateScrollRanges(bool FollowTail, long long TopRowShift) {
  QScrollBar* V = verticalScrollBar();
  const long long Rows = static_cast<long long>(FStore.LineCount()) + NoteRows();
  const int Visible = VisibleRows();
  const int VMax = ClampToInt(Rows - Visible);
  // Computed before setRange, which may itself change the value when the range shrinks.
  const int Top = FollowTail ? VMax : static_cast<int>(std::clamp<long long>(V->value() - TopRowShift, 0, VMax));
  V->setRange(0, VMax);
  V->setPageStep(Visible);
  V->setSingleStep(1);
  V->setValue(Top);

  QScrollBar* H = horizontalScrollBar();
  const long long Width = static_cast<long long>(std::ceil(static_cast<double>(FMaxChars) * FAdvance)) + 2 * FMargin;
  H->setRange(0, ClampToInt(Width - viewport()->width()));
  H->setPageStep(std::max(1, viewport()->width()));
  H->setSingleStep(FCharWidth);
}

void TTraceView::UpdateMetrics() {
  const QFontMetrics Metrics(font());
  FLineHeight = std::max(1, Metrics.lineSpacing());
  FAscent = Metrics.ascent();
  FCharWidth = std::max(1, Metrics.horizontalAdvance(QLatin1Char('0')));
  // The one column width that the glyphs, the scroll range and the cut of
  // long lines all use.
  FAdvance = std::max<qreal>(1, QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0')));

  // Stays false on each early return below, and paintEvent then draws with drawText instead.
  FGlyphsReady = false;
  // Every character at its column, in whatever font: a line is a row of
  // columns, and a font that does not call itself fixed pitch is still
  // drawn in them (and never shaped in full).
  FRawFont = QRawFont::fromFont(font());
  if (!FRawFont.isValid()) return;
  QString All;
  for (int Octet = 0; Octet < 256; ++Octet) {
    const char C = static_cast<char>(Octet);
    All += DecodeWindows1252(std::string_view(&C, 1));
  }
  const QList<quint32> Glyphs = FRawFont.glyphIndexesForString(All);
  // FGlyphOf is indexed by octet, so it needs exactly one glyph for each of the 256 characters.
  if (Glyphs.size() != 256) return;
  for (int Octet = 0; Octet < 256; ++Octet) FGlyphOf[Octet] = Glyphs[Octet];
  // Glyph 0 stands for a missing character; a font that lacks even the digit 0 is not used this
  // way.
  FGlyphsReady = FGlyphOf[static_cast<unsigned char>('0')] != 0;
}

// Places each glyph at its own column. X is where column 0 of the whole line lies, and FirstColumn
// says how far Text was cut: its sixth character after a cut at 100 goes to column 105. False
// comes back before anything is painted, so the caller can draw the same text another way.
bool TTraceView::DrawGlyphs(QPainter& Painter, std::string_view Text, size_t FirstColumn, qreal X,
                            qreal Baseline) const {
  FRunGlyphs.clear();
  FRunPositions.clear();
  for (size_t I = 0; I < Text.size(); ++I) {
    const auto Octet = static_cast<unsigned char>(Text[I]);
    // Spaces need no glyph; the position depends on I, so the characters after them keep their
    // columns.
    if (Octet == ' ') continue;
    const quint32 Glyph = FGlyphOf[Octet];
    if (Glyph == 0) return false;
    FRunGlyphs.append(Glyph);
    FRunPositions.append(QPointF(X + static_cast<qreal>(FirstColumn + I) * FAdvance, Baseline));
  }
  if (FRunGlyphs.isEmpty()) return true;
  FRun.setRawFont(FRawFont);
  FRun.setGlyphIndexes(FRunGlyphs);
  FRun.setPositions(FRunPositions);
  Painter.drawGlyphRun(QPointF(0, 0), FRun);
  return true;
}

size_t TTraceView::TopLine() const {
  const int Top = verticalScrollBar()->value();
  return Top > NoteRows() ? static_cast<size_t>(Top - NoteRows()) : 0;
}

bool TTraceView::LineAt(int Y, size_t& Index) const {
  if (Y < 0) return false;
  // Widened before the division's result is added, and signed, so that the note row gives a
  // negative value and is refused below.
  const long long Row = static_cast<long long>(verticalScrollBar()->value()) + Y / FLineHeight - NoteRows();
  if (Row < 0 || static_cast<unsigned long long>(Row) >= FStore.LineCount()) return false;
  Index = static_cast<size_t>(Row);
  return true;
}

QString TTraceView::DiscardNote() const {
  const uint64_t Discarded = FStore.DiscardedLines();
  if (Discarded == 0) return {};
  return tr("[ %1 ältere Zeilen wurden verworfen: die Anzeige war voll ]")
      .arg(QLocale().toString(static_cast<qulonglong>(Discarded)));
}

QString TTraceView::LineText(size_t Index) const {
  if (Index >= FStore.LineCount()) return {};
  return DecodeWindows1252(FDrawer.Text(Index));
}

std::string TTraceView::LineBytes(size_t Index) const { return std::string(FDrawer.Text(Index)); }

uint8_t TTraceView::LineKind(size_t Index) const { return FDrawer.Kind(Index); }

QColor TTraceView::KindColor(uint8_t Kind) {
  const velmar::TraceKindStyle& Style = velmar::KindStyle(Kind);
  return QColor(Style.Red, Style.Green, Style.Blue);
}

// --- selection -------------------------------------------------------------

bool TTraceView::HasSelection() const {
  // A selection counts as long as its later end is still held, even if its beginning has been
  // discarded.
  return FHasSelection && FStore.LineCount() > 0 && std::max(FAnchor, FCursor) >= FStore.DiscardedLines();
}

size_t TTraceView::SelectionFirst() const {
  const uint64_t Discarded = FStore.DiscardedLines();
  const uint64_t First = std::min(FAnchor, FCursor);
  // With ends 90 and 120 and 100 lines discarded, the selection now begins at index 0 and ends at
  // index 20.
  return First > Discarded ? static_cast<size_t>(First - Discarded) : 0;
}

// Call only when HasSelection() is true: otherwise the later end may lie before the discarded
// count, or the store may be empty, and the unsigned subtractions wrap around.
size_t TTraceView::SelectionLast() const {
  const uint64_t Last = std::max(FAnchor, FCursor) - FStore.DiscardedLines();
  return std::min(static_cast<size_t>(Last), FStore.LineCount() - 1);
}

void TTraceView::SelectLines(size_t First, size_t Last) {
  if (FStore.LineCount() == 0) {
    ClearSelection();
    return;
  }
  const size_t End = FStore.LineCount() - 1;
  // Set before SetCursor, which updates the actions and emits its signal from the finished
  // selection. First may lie after Last; Last becomes the current line.
  FAnchor = FStore.DiscardedLines() + std::min(First, End);
  SetCursor(FStore.DiscardedLines() + std::min(Last, End), true);
}

void TTraceView::ClearSelection() { SetCursor(FCursor, false); }

void TTraceView::SetCursor(uint64_t Cursor, bool Selected) {
  const bool Changed = Cursor != FCursor || Selected != FHasSelection;
  FCursor = Cursor;
  FHasSelection = Selected;
  UpdateActions();
  // Repainted even if the cursor stayed, because the caller may have moved the anchor; the signal
  // is sent only for a real change of cursor or selection state.
  viewport()->update();
  if (Changed) emit CurrentLineChanged();
}

// Stricter than HasSelection: once the cursor's own line is discarded there is no current line,
// though other selected lines may remain.
bool TTraceView::CurrentLine(size_t& Index) const {
  const uint64_t Discarded = FStore.DiscardedLines();
  if (!FHasSelection || FCursor < Discarded || FCursor - Discarded >= FStore.LineCount()) return false;
  Index = static_cast<size_t>(FCursor - Discarded);
  return true;
}

void TTraceView::GoToLine(size_t Index) {
  if (Index >= FStore.LineCount()) return;
  SelectLines(Index, Index);
  const long long Row = static_cast<long long>(Index) + NoteRows();
  QScrollBar* V = verticalScrollBar();
  // A row already in sight does not scroll. Otherwise it is brought to the middle: row 500 with 40
  // visible rows sets the top to 480.
  if (Row < V->value() || Row >= V->value() + VisibleRows()) V->setValue(ClampToInt(Row - VisibleRows() / 2));
}

void TTraceView::SelectAll() {
  if (FStore.LineCount() > 0) SelectLines(0, FStore.LineCount() - 1);
}

QString TTraceView::SelectedText() const {
  if (!HasSelection()) return {};
  const size_t First = SelectionFirst();
  const size_t Last = SelectionLast();
  size_t Chars = 0;
  // A first pass adds up the lengths, one more for each line end, so that a large selection is
  // built without repeated reallocation. The price is that each line is drawn twice.
  for (size_t I = First; I <= Last; ++I) Chars += FDrawer.Text(I).size() + 1;
  QString Out;
  Out.reserve(static_cast<qsizetype>(Chars));
  QString Line;
  for (size_t I = First; I <= Last; ++I) {
    DecodeWindows1252(FDrawer.Text(I), Line);
    Out += Line;
    Out += QLatin1Char('\n');
  }
  return Out;
}

void TTraceView::Copy() {
  if (!HasSelection()) return;
  QGuiApplication::clipboard()->setText(SelectedText());
}

void TTraceView::UpdateActions() {
  FCopyAction->setEnabled(HasSelection());
  FSelectAllAction->setEnabled(FStore.LineCount() > 0);
}

void TTraceView::ExtendSelectionTo(int Y) {
  if (FStore.LineCount() == 0) return;
  // A pointer outside the viewport counts as being on its nearest edge, so a drag selects up to
  // the row in sight there.
  const int InSight = std::clamp(Y, 0, std::max(0, viewport()->height() - 1));
  long long Row = static_cast<long long>(verticalScrollBar()->value()) + InSight / FLineHeight - NoteRows();
  // Positions on the note select the first line, and those below the text the last one.
  Row = std::clamp<long long>(Row, 0, static_cast<long long>(FStore.LineCount()) - 1);
  SetCursor(FStore.DiscardedLines() + static_cast<uint64_t>(Row), true);
}

void TTraceView::SetMatchHighlight(std::shared_ptr<const velmar::LineMatcher> Matcher) {
  FMatcher = std::move(Matcher);
  viewport()->update();
}

void TTraceView::MarkMatches(QPainter& Painter, std::string_view Text, size_t FirstColumn, qreal X, int Y) const {
  const size_t Length = FMatcher->Length();
  // An empty pattern would advance by 0 in the loop below and never end.
  if (Length == 0) return;
  const QPen Pen = Painter.pen();
  // The search resumes behind each match, so marks do not overlap: "aa" in "aaaa" is marked at 0
  // and 2.
  for (size_t At = FMatcher->Find(Text); At != std::string_view::npos; At = FMatcher->Find(Text, At + Length)) {
    // Every character stands at its column (see UpdateMetrics).
    const qreal From = X + static_cast<qreal>(FirstColumn + At) * FAdvance;
    const qreal Width = static_cast<qreal>(Length) * FAdvance;
    // Matches come from left to right, so the remaining ones are out of sight too.
    if (From > viewport()->width()) break;
    Painter.fillRect(QRectF(From, Y, Width, FLineHeight), MatchColor());
  }
  Painter.setPen(Pen);
}

// --- events ----------------------------------------------------------------

void TTraceView::paintEvent(QPaintEvent* Event) {
  QPainter Painter(viewport());
  const QRect Area = Event->rect();
  Painter.fillRect(Area, Qt::white);
  Painter.setFont(font());

  const int TopRow = verticalScrollBar()->value();
  const int Left = FMargin - horizontalScrollBar()->value();
  // Only the rows touched by the area to be repainted are drawn; Area is in viewport pixels, so
  // the scroll value is added.
  const int FirstRow = TopRow + std::max(0, Area.top()) / FLineHeight;
  const int LastRow = TopRow + std::max(0, Area.bottom()) / FLineHeight;
  const int Notes = NoteRows();
  const size_t Size = FStore.LineCount();
  const uint64_t Discarded = FStore.DiscardedLines();
  const bool Selection = HasSelection();
  const uint64_t SelFirst = std::min(FAnchor, FCursor);
  const uint64_t SelLast = std::max(FAnchor, FCursor);
  const QColor Highlight = palette().color(QPalette::Highlight);
  const QColor HighlightedText = palette().color(QPalette::HighlightedText);

  for (long long Row = FirstRow; Row <= LastRow; ++Row) {
    const int Y = static_cast<int>(Row - TopRow) * FLineHeight;
    if (Row < Notes) {
      QFont Italic = font();
      Italic.setItalic(true);
      Painter.setFont(Italic);
      Painter.setPen(QColor(96, 96, 96));
      Painter.drawText(QPoint(Left, Y + FAscent), DiscardNote());
      Painter.setFont(font());
      continue;
    }
    const size_t Index = static_cast<size_t>(Row - Notes);
    if (Index >= Size) break;
    const uint64_t Absolute = Discarded + Index;
    // Compared as absolute numbers, so the highlight stays on its lines even if old ones were
    // discarded before the scroll bar is updated.
    if (Selection && Absolute >= SelFirst && Absolute <= SelLast) {
      Painter.fillRect(QRect(0, Y, viewport()->width(), FLineHeight), Highlight);
      Painter.setPen(HighlightedText);
    } else {
      Painter.setPen(KindColor(FDrawer.Kind(Index)));
    }
    std::string_view Text = FDrawer.Text(Index);
    // Marked after the selection's ground and before the text, so matches show on selected lines
    // and do not cover their characters. The whole line is passed, so a match that begins left of
    // the visible part is found too.
    if (FMatcher) MarkMatches(Painter, Text, 0, Left, Y);
    if (FGlyphsReady) {
      // Only the columns in sight.
      const size_t FirstColumn =
          static_cast<size_t>(std::max(0.0, (horizontalScrollBar()->value() - FMargin) / FAdvance - 1));
      // One column is taken before the left edge and three more than fit across, which covers
      // characters cut by either edge. With columns 8 wide in a viewport of 800 that makes 103,
      // however long the line is.
      const size_t Columns = static_cast<size_t>(viewport()->width() / FAdvance + 3);
      const std::string_view InSight =
          FirstColumn < Text.size() ? Text.substr(FirstColumn, Columns) : std::string_view();
      // False means that a character has no glyph in this font; the line is then drawn below as
      // shaped text, where Qt can substitute another font.
      if (DrawGlyphs(Painter, InSight, FirstColumn, Left, Y + FAscent)) continue;
    }
    qreal X = Left;
    // Whatever the font says of its pitch: a long line is shaped only where
    // it is in sight (the columns are then those of the digit width).
    if (Text.size() > LongLineChars) {
      const size_t FirstColumn =
          static_cast<size_t>(std::max(0.0, (horizontalScrollBar()->value() - FMargin) / FAdvance - 1));
      const size_t Columns = static_cast<size_t>(viewport()->width() / FAdvance + 3);
      Text = FirstColumn < Text.size() ? Text.substr(FirstColumn, Columns) : std::string_view();
      // Moves the start to the first column kept, so the cut text stands where it would stand in
      // the whole line.
      X += static_cast<qreal>(FirstColumn) * FAdvance;
    }
    DecodeWindows1252(Text, FPaintText);
    Painter.drawText(QPointF(X, Y + FAscent), FPaintText);
  }
}

void TTraceView::resizeEvent(QResizeEvent* Event) {
  QAbstractScrollArea::resizeEvent(Event);
  // The bars still hold their old values here, so a view at the end before the resize stays there.
  UpdateScrollRanges(FollowsTail(), 0);
}

void TTraceView::changeEvent(QEvent* Event) {
  QAbstractScrollArea::changeEvent(Event);
  if (Event->type() == QEvent::FontChange) {
    const bool Follow = FollowsTail();
    // The ranges depend on the line height and column width, so the metrics are renewed first. The
    // vertical value counts rows, not pixels, and a view that does not follow keeps its top row if
    // the new range allows it.
    UpdateMetrics();
    UpdateScrollRanges(Follow, 0);
    viewport()->update();
  }
}

void TTraceView::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(Event);
    return;
  }
  if (FStore.LineCount() == 0) return;
  const int Y = static_cast<int>(Event->position().y());
  // Shift extends only an existing selection; without one it acts like a plain click.
  const bool Extend = (Event->modifiers() & Qt::ShiftModifier) && HasSelection();
  const uint64_t Anchor = FAnchor;
  // Moves only the cursor. The anchor is settled afterwards: kept for Shift, or set to the cursor,
  // so that a plain click selects just the line clicked.
  ExtendSelectionTo(Y);
  if (Extend)
    FAnchor = Anchor;
  else
    FAnchor = FCursor;
  FDragging = true;
  // Needed again because the anchor changed after ExtendSelectionTo had read it.
  viewport()->update();
}

void TTraceView::mouseMoveEvent(QMouseEvent* Event) {
  if (!FDragging || !(Event->buttons() & Qt::LeftButton)) return;
  const int Y = static_cast<int>(Event->position().y());
  QScrollBar* V = verticalScrollBar();
  // Outside the viewport each mouse move scrolls by one row before the selection is extended to
  // the edge; a pointer that rests there does not scroll further.
  if (Y < 0)
    V->setValue(V->value() - 1);
  else if (Y >= viewport()->height())
    V->setValue(V->value() + 1);
  ExtendSelectionTo(Y);
}

void TTraceView::mouseReleaseEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mouseReleaseEvent(Event);
    return;
  }
  FDragging = false;
  Event->accept();
}

// Home and End scroll without touching the selection or the current line. End also makes the view
// follow new lines again, since the scroll bar then stands at its maximum.
void TTraceView::keyPressEvent(QKeyEvent* Event) {
  QScrollBar* V = verticalScrollBar();
  switch (Event->key()) {
    case Qt::Key_Home:
      V->setValue(0);
      return;
    case Qt::Key_End:
      V->setValue(V->maximum());
      return;
    default:
      QAbstractScrollArea::keyPressEvent(Event);
  }
}

void TTraceView::contextMenuEvent(QContextMenuEvent* Event) {
  QMenu Menu(this);
  // The same action objects serve menu and shortcuts, so the entries are greyed as UpdateActions
  // last set them.
  Menu.addAction(FCopyAction);
  Menu.addAction(FSelectAllAction);
  Menu.exec(Event->globalPos());
}
