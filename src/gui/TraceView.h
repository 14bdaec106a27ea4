#pragma once
// TTraceView: the trace display. A read-only scroll area that paints only
// the lines in sight, drawn from the frames of the core's FrameStore; it
// holds no widget, no QString and no text per line, so millions of lines
// cost what the store's frames cost.
//
// Frames reach it with the switches that apply to them (AddFrame): each is
// appended to the store at once with the number of lines it draws, while
// the scroll range and the repaint catch up on a short timer
// (RefreshIntervalMs), never once per frame. While the view is scrolled to
// the end it follows the newest line; scrolled up, it stays where the user
// is reading.
//
// Rows and lines: a row is one line height of the view. Row 0 holds a note
// when the store has discarded its oldest lines at its capacity; the lines
// follow. Whole lines are selected with the mouse (click, shift-click,
// drag) or with Select all, and copied with Ctrl+C as text lines. The
// current line is the one the selection was last extended to (a click
// makes it the only one selected); CurrentLineChanged tells when it moves.
#include <QAbstractScrollArea>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "trace/FrameStore.h"
#include "trace/LineSearch.h"
#include "trace/TraceFrame.h"
#include "trace/TraceRouter.h"

class QAction;
class QPainter;

// Windows-1252 text as a QString: 0x80-0x9F by the code page's table (its
// five unassigned octets as the C1 code points of the same value), every
// other octet as the Latin-1 character of the same value.
void DecodeWindows1252(std::string_view Text, QString& Out);
QString DecodeWindows1252(std::string_view Text);

class TTraceView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // The view keeps its share of the store.
  explicit TTraceView(std::shared_ptr<velmar::FrameStore> Store, QWidget* Parent = nullptr);
  ~TTraceView() override;

  static constexpr int RefreshIntervalMs = 40;

  // The font of the display: the system's fixed font when the font database
  // confirms it as fixed pitch, else the first family it confirms (of a few
  // well-known ones first), at the system fixed font's size. Lines then
  // keep their columns and can be drawn glyph by glyph.
  static QFont FixedPitchFont();

  // Appends a copy of Frame, drawn with Switches, to the store.
  void AddFrame(const velmar::TraceFrame& Frame, velmar::TraceSwitches Switches);
  // Draws every frame held anew with Switches (the lines of frames that
  // arrived with other switches change; nothing else does). While appends
  // are held, on their release (with the frames that waited). More frames
  // than BackgroundRedrawFrames() are counted on a thread of the view's own
  // while appends are held, so that the window stays responsive; the lines
  // change when it is done (RedrawRunning() is false again).
  void Redraw(velmar::TraceSwitches Switches);
  bool RedrawRunning() const { return FRedrawWorker.joinable(); }
  size_t BackgroundRedrawFrames() const { return FBackgroundRedrawFrames; }
  void SetBackgroundRedrawFrames(size_t Frames) { FBackgroundRedrawFrames = Frames; }

  // Empties the store and the view.
  void Clear();

  // While held, the store is left as it is (a save or a search reads it on
  // another thread) and new frames wait in a store of their own; released,
  // they are appended in order. A Clear while held empties the store on
  // release. Holds count: the store is released when every hold is.
  void HoldAppends(bool Hold);
  bool AppendsHeld() const { return FHolding; }
  size_t HeldFrames() const { return FHeld.FrameCount(); }

  // True while appended lines wait for the next refresh.
  bool RefreshPending() const { return FRefreshPending; }
  // Brings the scroll range, the position and the picture up to date now.
  void Refresh();

  const velmar::FrameStore& Store() const { return FStore; }
  // A share of the store, for whatever reads it beyond the view's life (a
  // thread that is joined only when its widget goes).
  std::shared_ptr<const velmar::FrameStore> SharedStore() const { return FStoreShare; }
  size_t LineCount() const { return FStore.LineCount(); }
  // Line Index as the display shows it, and as the octets a save writes.
  QString LineText(size_t Index) const;
  std::string LineBytes(size_t Index) const;
  uint8_t LineKind(size_t Index) const;
  static QColor KindColor(uint8_t Kind);

  // Pixel height of one row, the same for every line.
  int LineHeight() const { return FLineHeight; }
  // True while the view shows the end of the trace and so follows new lines.
  bool FollowsTail() const;
  // The line shown in the top row (0 when empty); the note row counts as 0.
  size_t TopLine() const;
  // The line at a viewport position, false where no line is.
  bool LineAt(int Y, size_t& Index) const;
  // The note shown in row 0 when old lines were discarded; empty otherwise.
  QString DiscardNote() const;

  // Selection of whole lines, by store index.
  bool HasSelection() const;
  size_t SelectionFirst() const;
  size_t SelectionLast() const;
  void SelectLines(size_t First, size_t Last);
  void ClearSelection();
  // The current line (see above); false when there is none.
  bool CurrentLine(size_t& Index) const;
  // Makes Index the current line, the only one selected, and scrolls it
  // into sight (to the middle of the view when it was out of sight).
  void GoToLine(size_t Index);
  QString SelectedText() const;

  // Every match of Matcher in the lines in sight is marked (a search's
  // matches); nullptr marks none.
  void SetMatchHighlight(std::shared_ptr<const velmar::LineMatcher> Matcher);
  static QColor MatchColor() { return QColor(255, 230, 80); }

  QAction* CopyAction() const { return FCopyAction; }
  QAction* SelectAllAction() const { return FSelectAllAction; }

 public slots:
  void Copy();
  void SelectAll();

 signals:
  // The store discarded lines at its capacity (the count since the last Clear).
  void LinesDiscarded(quint64 Count);
  // The current line changed, or there is none any more.
  void CurrentLineChanged();

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;

 private:
  int NoteRows() const { return FStore.DiscardedLines() > 0 ? 1 : 0; }
  int VisibleRows() const;
  void UpdateMetrics();
  void UpdateScrollRanges(bool FollowTail, long long TopRowShift);
  void ScheduleRefresh();
  void ExtendSelectionTo(int Y);
  void UpdateActions();
  // Draws Text starting at column FirstColumn with its left edge at X; false
  // when a character has no glyph in the font (nothing drawn then).
  bool DrawGlyphs(QPainter& Painter, std::string_view Text, size_t FirstColumn, qreal X, qreal Baseline) const;

  std::shared_ptr<velmar::FrameStore> FStoreShare;
  velmar::FrameStore& FStore;
  velmar::FrameStore FHeld;  // frames appended while the store is held
  size_t FHeldMaxChars = 0;  // their longest line
  std::optional<velmar::TraceSwitches> FRedrawOnRelease;
  // The redraw on a thread: the lines of every frame counted into
  // FRedrawCounts, the longest into FRedrawLongest; polled by FRedrawPoll.
  void ApplyRedraw(velmar::TraceSwitches Switches, const std::function<uint32_t(const velmar::StoredFrame&)>& Count);
  void FinishBackgroundRedraw();
  size_t FBackgroundRedrawFrames = 200'000;
  std::thread FRedrawWorker;
  std::atomic<bool> FRedrawDone{false};
  std::atomic<bool> FRedrawCancel{false};
  std::vector<uint32_t> FRedrawCounts;
  size_t FRedrawLongest = 0;
  velmar::TraceSwitches FRedrawSwitches;
  QTimer FRedrawPoll;
  mutable velmar::TraceLineDrawer FDrawer;
  void SetCursor(uint64_t Cursor, bool Selected);
  bool FHolding = false;
  int FHolds = 0;
  std::shared_ptr<const velmar::LineMatcher> FMatcher;
  // Marks the matches of FMatcher in Text (drawn from column FirstColumn at X).
  void MarkMatches(QPainter& Painter, std::string_view Text, size_t FirstColumn, qreal X, int Y) const;
  bool FClearOnRelease = false;
  QTimer FRefreshTimer;
  bool FRefreshPending = false;
  size_t FMaxChars = 0;         // longest line held since the last Clear
  uint64_t FSeenDiscarded = 0;  // DiscardedLines() at the last refresh
  int FLineHeight = 1;
  int FAscent = 0;
  int FCharWidth = 1;
  // Every octet's glyph is looked up once, and a line is drawn as glyphs at
  // its columns without shaping it again each time; a line with a character
  // the font lacks is drawn as text (a long one only where it is in sight).
  QRawFont FRawFont;
  bool FGlyphsReady = false;
  qreal FAdvance = 1;
  quint32 FGlyphOf[256] = {};
  mutable QList<quint32> FRunGlyphs;
  mutable QList<QPointF> FRunPositions;
  mutable QGlyphRun FRun;
  static constexpr int FMargin = 4;

  // Selection as absolute line numbers (discarded lines + store index), so
  // that it stays on its lines when the oldest are discarded.
  bool FHasSelection = false;
  uint64_t FAnchor = 0;
  uint64_t FCursor = 0;
  bool FDragging = false;

  QAction* FCopyAction = nullptr;
  QAction* FSelectAllAction = nullptr;
  mutable QString FPaintText;  // reused for every painted line
};
