/*
 * Runs text searches and time jumps over the lines a trace view holds. A key press in the text
 * field leads to Request, which either moves among the matches it already has or starts a worker
 * thread for the lines not yet searched; a timer polls that worker, and FinishSearch joins it,
 * takes over its matches and makes the move that was waiting. The view's appends are held from
 * StartSearch to FinishSearch, so the two must stay paired. Matches are kept as absolute line
 * numbers, which stay valid while old lines are discarded, and in ascending order, which the
 * binary searches in Move need.
 */
#include "TraceSearch.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <algorithm>

#include "TraceView.h"
#include "trace/GoToTime.h"
#include "util/Windows1252.h"

namespace {

// Lines looked at between two looks at the cancel flag.
constexpr uint64_t SliceLines = 16384;
constexpr int PollIntervalMs = 50;
// A search runs in up to MaxParts parts at once, each of PartLines or more.
constexpr uint64_t MaxParts = 4;

}  // namespace

TTraceSearch::TTraceSearch(TTraceView& View, QWidget* Parent) : QWidget(Parent), FView(View) {
  auto* Layout = new QHBoxLayout(this);
  Layout->setContentsMargins(4, 2, 4, 2);
  FLabel = new QLabel(this);
  FEdit = new QLineEdit(this);
  FEdit->setClearButtonEnabled(true);
  FEdit->installEventFilter(this);
  FMatchCase = new QCheckBox(QStringLiteral("Gro\u00DF-/Kleinschreibung"), this);
  FStatus = new QLabel(this);
  FStatus->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("Suche l\u00E4uft: 100 %  ")));
  FCancelButton = new QToolButton(this);
  FCancelButton->setText(QStringLiteral("Abbrechen"));
  FCancelButton->hide();
  FCloseButton = new QToolButton(this);
  FCloseButton->setText(QStringLiteral("\u00D7"));
  FCloseButton->setToolTip(QStringLiteral("Schlie\u00DFen (Esc)"));
  FCloseButton->setAutoRaise(true);
  Layout->addWidget(FLabel);
  Layout->addWidget(FEdit, 1);
  Layout->addWidget(FMatchCase);
  Layout->addWidget(FStatus);
  Layout->addWidget(FCancelButton);
  Layout->addWidget(FCloseButton);
  connect(FCancelButton, &QToolButton::clicked, this, &TTraceSearch::Cancel);
  connect(FCloseButton, &QToolButton::clicked, this, &TTraceSearch::CloseBar);
  // The marks were made with the other case setting, so they go at once; the matches themselves
  // are only replaced when Request sees the changed option.
  connect(FMatchCase, &QCheckBox::toggled, this, [this] { FView.SetMatchHighlight(nullptr); });
  FPoll.setInterval(PollIntervalMs);
  connect(&FPoll, &QTimer::timeout, this, &TTraceSearch::PollSearch);
  // The store goes with the view: a search still reading it ends first.
  connect(&FView, &QObject::destroyed, this, [this] {
    FCancel.store(true);
    if (FWorker.joinable()) FWorker.join();
    FPoll.stop();
    // FView dangles from here on, so Request and GoToTime return at once on this flag. As the
    // worker is joined above, CloseBar skips FinishSearch, which would use the view.
    FViewGone = true;
  });
  hide();
}

TTraceSearch::~TTraceSearch() {
  // Destroying a std::thread that is still joinable ends the program, and the worker writes to
  // members of this object, so it is stopped and joined first.
  FCancel.store(true);
  if (FWorker.joinable()) FWorker.join();
}

void TTraceSearch::Open(TMode Mode) {
  if (Mode != FMode && Running()) Cancel();
  FMode = Mode;
  FLabel->setText(Mode == TMode::Find ? QStringLiteral("Suchen:") : QStringLiteral("Gehe zu Zeit:"));
  FEdit->setPlaceholderText(Mode == TMode::Find ? QStringLiteral("Text in den Zeilen")
                                                : QStringLiteral("09:16:11 oder 2026-03-02 09:16:11"));
  FMatchCase->setVisible(Mode == TMode::Find);
  if (Mode == TMode::GoToTime) SetStatus(QString());
  show();
  FEdit->setFocus(Qt::ShortcutFocusReason);
  FEdit->selectAll();
}

// Finishes a running search here instead of leaving it to the next poll, so that the view's
// appends are released before the bar hides. The join waits at most for the slice that each part
// is working on.
void TTraceSearch::CloseBar() {
  Cancel();
  if (FWorker.joinable()) FinishSearch();
  hide();
  if (FViewGone) return;
  FView.SetMatchHighlight(nullptr);
  FView.setFocus();
}

// Takes Enter and Escape before the text field sees them. Escape works in two steps: during a
// search it only cancels, and pressed again once the search has ended it closes the bar.
bool TTraceSearch::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FEdit && Event->type() == QEvent::KeyPress) {
    const auto* Key = static_cast<QKeyEvent*>(Event);
    if (Key->key() == Qt::Key_Return || Key->key() == Qt::Key_Enter) {
      if (FMode == TMode::GoToTime) {
        GoToTime();
      } else if (Key->modifiers() & Qt::ShiftModifier) {
        FindPrevious();
      } else {
        FindNext();
      }
      return true;
    }
    if (Key->key() == Qt::Key_Escape) {
      if (Running()) {
        Cancel();
      } else {
        CloseBar();
      }
      return true;
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

std::optional<std::string> TTraceSearch::Pattern(const QString& Text) {
  std::string Out;
  Out.reserve(static_cast<size_t>(Text.size()));
  for (const QChar C : Text) {
    const std::optional<unsigned char> Octet = velmar::UnicodeToWindows1252(C.unicode());
    if (!Octet) return std::nullopt;
    Out.push_back(static_cast<char>(*Octet));
  }
  return Out;
}

void TTraceSearch::FindNext() { Request(+1); }
void TTraceSearch::FindPrevious() { Request(-1); }

// Keeps the earlier matches when text, case and store generation are unchanged, and then searches
// only what was added: with lines up to 1000 searched and 1200 held, just the last 200 are read.
// Otherwise everything is reset and the search starts at the oldest line held.
void TTraceSearch::Request(int Step) {
  if (FViewGone) return;
  if (Running()) {
    // A later key press replaces the waiting step, so several presses during one search lead to a
    // single move.
    FThen = Step;  // the move follows once the search has ended
    return;
  }
  const QString Text = FEdit->text();
  if (Text.isEmpty()) {
    SetStatus(QString());
    return;
  }
  const velmar::FrameStore& Store = FView.Store();
  const bool Case = FMatchCase->isChecked();
  const bool Same =
      FHaveResults && Text == FSearchedText && Case == FSearchedMatchCase && Store.Generation() == FSearchedGeneration;
  if (!Same) {
    FMatches.clear();
    FCurrent = 0;
    FHaveResults = false;
    FSearchedText = Text;
    FSearchedMatchCase = Case;
    FSearchedGeneration = Store.Generation();
    FSearchedTo = Store.DiscardedLines();
    FView.SetMatchHighlight(nullptr);
    if (!Pattern(Text)) {
      // A character no line can hold.
      FHaveResults = true;
      FSearchedTo = Store.DiscardedLines() + Store.LineCount();
      Move(Step);
      return;
    }
  }
  const uint64_t Discarded = Store.DiscardedLines();
  const uint64_t End = Discarded + Store.LineCount();
  if (FSearchedTo < End && Pattern(Text)) {
    // Turns absolute numbers into store indexes. If lines up to 5000 were searched but 5200 are
    // discarded by now, the maximum makes the search start at index 0 instead of wrapping below
    // zero.
    StartSearch(std::max(FSearchedTo, Discarded) - Discarded, Store.LineCount(), Step);
    return;
  }
  Move(Step);
}

// Must not be called while a worker is joinable, since assigning to such a std::thread ends the
// program; Request checks Running() first. The flags, the progress and FFound are reset before the
// thread starts because the worker uses them without a lock.
void TTraceSearch::StartSearch(uint64_t From, uint64_t To, int Then) {
  const std::optional<std::string> Text = Pattern(FSearchedText);
  const velmar::LineMatcher Matcher(Text.value_or(std::string()), FSearchedMatchCase);
  FView.HoldAppends(true);  // the store stays as it is while the worker reads it
  const velmar::FrameStore& Store = FView.Store();
  FBase = Store.DiscardedLines();
  FFrom = From;
  FTo = To;
  FThen = Then;
  FCancel.store(false);
  FDone.store(false);
  FProgress.store(0);
  FFound.clear();
  // The worker keeps its share of the store: it may still be reading when
  // the view has gone, until the bar joins it.
  FWorker = std::thread([this, Matcher, Share = FView.SharedStore(), &Store, From, To, PartLines = FPartLines] {
    (void)Share;
    // A long display is searched in parts, each on a thread with a drawer
    // of its own; the parts' matches are joined in order.
    const uint64_t Span = To - From;
    // hardware_concurrency may return 0 when the number is unknown; at least one part is needed.
    const unsigned Cores = std::max(1u, std::thread::hardware_concurrency());
    // For example 2.5 million lines with PartLines at 1 million on 8 cores give min(4, 8, 2) = 2
    // parts. A span shorter than PartLines would divide to 0, hence the case of its own.
    const uint64_t Parts = Span < PartLines ? 1 : std::min<uint64_t>({MaxParts, Cores, Span / PartLines});
    std::vector<std::vector<uint64_t>> Found(Parts);
    const auto SearchPart = [&](uint64_t Part) {
      // The end of one part is computed like the beginning of the next, so no line is skipped or
      // searched twice: 10 lines in 3 parts become 0 to 3, 3 to 6 and 6 to 10, each end excluded.
      const uint64_t Begin = From + Span * Part / Parts;
      const uint64_t End = From + Span * (Part + 1) / Parts;
      velmar::TraceLineDrawer Drawer(Store);
      const velmar::LineMatcher PartMatcher = Matcher;  // a matcher folds into a buffer of its own
      velmar::SearchSliceResult Slice{Begin, Begin >= End};
      while (!Slice.Done && !FCancel.load(std::memory_order_relaxed)) {
        const uint64_t Before = Slice.Next;
        Slice = velmar::SearchSlice(
            PartMatcher, Slice.Next, End, SliceLines, [&Drawer](uint64_t Index) { return Drawer.Text(Index); },
            Found[Part]);
        FProgress.fetch_add(Slice.Next - Before, std::memory_order_relaxed);
      }
    };
    std::vector<std::thread> Helpers;
    for (uint64_t Part = 1; Part < Parts; ++Part) Helpers.emplace_back(SearchPart, Part);
    // The worker searches the first part itself and starts helpers only for the others.
    SearchPart(0);
    for (std::thread& Helper : Helpers) Helper.join();
    std::vector<uint64_t> All;
    for (std::vector<uint64_t>& Part : Found) All.insert(All.end(), Part.begin(), Part.end());
    FFound = std::move(All);
    // Set last, with release order, so that a poll that reads true with acquire also sees the
    // complete FFound.
    FDone.store(true, std::memory_order_release);
  });
  FCancelButton->show();
  SetStatus(QStringLiteral("Suche l\u00E4uft: 0 %"));
  FPoll.start();
}

void TTraceSearch::PollSearch() {
  if (!FWorker.joinable()) return;
  if (FDone.load(std::memory_order_acquire)) {
    FinishSearch();
    return;
  }
  // An empty range has no lines to divide by and is shown as 100 %.
  const uint64_t Span = FTo - FFrom;
  const uint64_t Done = FProgress.load(std::memory_order_relaxed);
  SetStatus(QStringLiteral("Suche l\u00E4uft: %1 %").arg(Span ? Done * 100 / Span : 100));
}

// Only raises the flag. The parts see it between two slices, and the next poll or CloseBar then
// does the cleaning up in FinishSearch.
void TTraceSearch::Cancel() { FCancel.store(true); }

// Runs on the window's thread. The join comes first: after it nothing else writes FFound or the
// progress, even when CloseBar calls this before FDone was seen.
void TTraceSearch::FinishSearch() {
  FWorker.join();
  FPoll.stop();
  FCancelButton->hide();
  // A cancel that arrived after the last line had been looked at is ignored, and the complete
  // result is used.
  const bool Cancelled = FCancel.load() && FProgress.load() < FTo - FFrom;
  const int Then = FThen;
  FThen = 0;
  // Releasing the hold can append waiting frames, clear the store or redraw it. The generation is
  // therefore compared only after this call, and Move looks at the discarded count anew.
  FView.HoldAppends(false);
  if (!Cancelled && FView.Store().Generation() != FSearchedGeneration) {
    // Cleared or redrawn meanwhile: the lines searched are not the lines held.
    FHaveResults = false;
    FMatches.clear();
    FCurrent = 0;
    FFound.clear();
    SetStatus(QString());
    emit SearchFinished();
    return;
  }
  if (Cancelled) {
    // What was found stays unused: the next Enter searches again.
    FHaveResults = false;
    FMatches.clear();
    FCurrent = 0;
    SetStatus(QStringLiteral("Suche abgebrochen"));
    emit SearchFinished();
    return;
  }
  // Indexes count from the store as it was at the start, so FBase makes them absolute. The range
  // began at or after the old FSearchedTo, so appending keeps FMatches sorted.
  for (const uint64_t Index : FFound) FMatches.push_back(FBase + Index);
  FFound.clear();
  FSearchedTo = FBase + FTo;
  FHaveResults = true;
  if (const std::optional<std::string> Text = Pattern(FSearchedText))
    FView.SetMatchHighlight(std::make_shared<velmar::LineMatcher>(*Text, FSearchedMatchCase));
  if (Then != 0) {
    Move(Then);
  } else {
    SetStatus(FMatches.empty() ? QStringLiteral("Nicht gefunden") : QStringLiteral("%1 Treffer").arg(FMatches.size()));
  }
  emit SearchFinished();
}

size_t TTraceSearch::MatchCount() const { return FMatches.size(); }

// Picks the target relative to the view's current line, or to the top line when there is none, not
// relative to the match last shown. A click elsewhere in the trace thus changes where the next
// move starts.
void TTraceSearch::Move(int Step) {
  const velmar::FrameStore& Store = FView.Store();
  const uint64_t Discarded = Store.DiscardedLines();
  // Matches on lines discarded since are gone.
  FMatches.erase(FMatches.begin(), std::lower_bound(FMatches.begin(), FMatches.end(), Discarded));
  if (FMatches.empty()) {
    FCurrent = 0;
    SetStatus(QStringLiteral("Nicht gefunden"));
    return;
  }
  size_t Index = 0;
  uint64_t From;
  bool After;  // the next match lies after From (a current line), or at or after it (the top line)
  if (FView.CurrentLine(Index)) {
    From = Discarded + Index;
    After = true;
  } else {
    From = Discarded + FView.TopLine();
    After = false;
  }
  auto Next = After ? std::upper_bound(FMatches.begin(), FMatches.end(), From)
                    : std::lower_bound(FMatches.begin(), FMatches.end(), From);
  if (Step > 0) {
    if (Next == FMatches.end()) Next = FMatches.begin();  // wrap to the first
  } else {
    // Going back needs the last match before From, which is the one in front of the lower bound:
    // from 20 that is 10, and from 10 it wraps to 30.
    Next = std::lower_bound(FMatches.begin(), FMatches.end(), From);
    Next = Next == FMatches.begin() ? FMatches.end() - 1 : Next - 1;  // wrap to the last
  }
  FCurrent = static_cast<size_t>(Next - FMatches.begin()) + 1;
  // This also makes the match the current line, from which the next move then starts.
  FView.GoToLine(static_cast<size_t>(*Next - Discarded));
  SetStatus(QStringLiteral("%1 von %2").arg(FCurrent).arg(FMatches.size()));
}

bool TTraceSearch::GoToTime() {
  if (FViewGone) return false;
  const velmar::FrameStore& Store = FView.Store();
  if (Store.LineCount() == 0) {
    SetStatus(QStringLiteral("Keine Zeilen"));
    return false;
  }
  // The first frame's time completes a bare time of day; reading it needs a frame in the store,
  // which the line count check above ensures.
  const int64_t First = Store.Frame(0).Frame.TimeUsec;
  const std::optional<int64_t> Target = velmar::ParseGoToTime(FEdit->text().toStdString(), First);
  if (!Target) {
    SetStatus(QStringLiteral("Keine Zeit"));
    return false;
  }
  const uint64_t Frame = velmar::FirstAtOrAfter(Store.FrameCount(), *Target,
                                                [&Store](uint64_t I) { return Store.Frame(I).Frame.TimeUsec; });
  // A time after the last frame becomes LineCount here, so the check below handles it together
  // with a frame whose first line lies past the last line held.
  const size_t Line = Frame < Store.FrameCount() ? Store.Frame(Frame).FirstLine : Store.LineCount();
  if (Line >= Store.LineCount()) {
    SetStatus(QStringLiteral("Keine Zeile ab dieser Zeit"));
    return false;
  }
  FView.GoToLine(Line);
  SetStatus(QStringLiteral("Zeile %1").arg(Line + 1));
  return true;
}

void TTraceSearch::SetStatus(const QString& Text) {
  FStatusText = Text;
  FStatus->setText(Text);
}

QString TTraceSearch::StatusText() const { return FStatusText; }
