#pragma once
// TTraceSearch: the bar over the trace that finds text (Ctrl+F) and goes to
// a time (Ctrl+G).
//
// Search: the text is looked for in every line held, in either case unless
// "Groß-/Kleinschreibung" is ticked. The search runs on a thread of its own
// with a line drawer of its own while the display holds its appends (as a
// save does), so the window stays responsive on tens of millions of lines;
// the bar shows its progress and "Abbrechen" (or Escape) cancels it. Every
// match in sight is marked; Enter goes to the next matching line after the
// current one, Shift+Enter to the previous one (both wrap), and the bar
// shows "n von m". Lines that arrived after the search are searched when
// Enter is pressed again.
//
// Go to time: a time of day ("09:16:11", with fractions of a second if
// wanted) or a date and time ("2026-03-02 09:16:11", "02.03.2026 9:16");
// Enter makes the first line at or after it the current one. A bare time of
// day means its first occurrence from the first frame held on.
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "trace/LineSearch.h"

class QCheckBox;
class TTraceView;

class TTraceSearch : public QWidget {
  Q_OBJECT

 public:
  enum class TMode { Find, GoToTime };

  explicit TTraceSearch(TTraceView& View, QWidget* Parent = nullptr);
  ~TTraceSearch() override;  // cancels a running search and waits for it

  // Shows the bar in Mode with the focus in its text field.
  void Open(TMode Mode);
  // Hides the bar, cancels a running search and unmarks the matches.
  void CloseBar();
  TMode Mode() const { return FMode; }

  // Find: Enter and Shift+Enter. Starts a search first when the text or the
  // case option changed or lines were added; the move follows when it ends.
  void FindNext();
  void FindPrevious();
  // Go to time: Enter. False (with the reason in StatusText) when the text
  // is no time or no line lies at or after it.
  bool GoToTime();

  bool Running() const { return FWorker.joinable(); }
  void Cancel();
  // Matches of the last search still held, and the 1-based number of the
  // one last gone to (0 before the first move).
  size_t MatchCount() const;
  size_t CurrentMatch() const { return FCurrent; }
  QString StatusText() const;

  // A search of more lines than this runs in parts on several threads
  // (each part at least this long); for tests.
  void SetPartLines(uint64_t Lines) { FPartLines = std::max<uint64_t>(1, Lines); }

  QLineEdit* Edit() const { return FEdit; }
  QCheckBox* MatchCase() const { return FMatchCase; }
  QToolButton* CancelButton() const { return FCancelButton; }

 signals:
  // A search ended (complete, or cancelled).
  void SearchFinished();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  // Starts a search of lines [From, To) (store indexes now); Then (+1 next,
  // -1 previous, 0 none) is the move once it has ended.
  void Request(int Step);
  void StartSearch(uint64_t From, uint64_t To, int Then);
  void PollSearch();
  void FinishSearch();
  void Move(int Step);
  void SetStatus(const QString& Text);
  // The pattern as the lines hold it; nothing when a character of Text has
  // no Windows-1252 octet (then nothing can match).
  static std::optional<std::string> Pattern(const QString& Text);

  TTraceView& FView;
  TMode FMode = TMode::Find;
  QLabel* FLabel = nullptr;
  QLineEdit* FEdit = nullptr;
  QCheckBox* FMatchCase = nullptr;
  QLabel* FStatus = nullptr;
  QToolButton* FCancelButton = nullptr;
  QToolButton* FCloseButton = nullptr;

  // The matches, as absolute line numbers (discarded lines + index), for
  // the text and case they were found with, in the store's generation.
  std::vector<uint64_t> FMatches;
  QString FSearchedText;
  bool FSearchedMatchCase = false;
  uint64_t FSearchedGeneration = 0;
  uint64_t FSearchedTo = 0;  // absolute: lines before this were searched
  bool FHaveResults = false;
  bool FViewGone = false;
  size_t FCurrent = 0;
  QString FStatusText;

  // The search running, if any.
  std::thread FWorker;
  std::atomic<bool> FCancel{false};
  std::atomic<bool> FDone{false};
  uint64_t FPartLines = 1'000'000;
  std::atomic<uint64_t> FProgress{0};      // lines looked at
  uint64_t FFrom = 0, FTo = 0, FBase = 0;  // its range (store indexes) and the discarded count then
  int FThen = 0;
  std::vector<uint64_t> FFound;  // written by the worker until FDone
  QTimer FPoll;
};
