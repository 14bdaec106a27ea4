// The search bar over the trace: every match found in order, next and
// previous with wrap-around and "n von m", either case unless asked, the
// matches marked in sight, frames arriving during a search held and
// searched on the next Enter, cancellation on a large display, and going to
// a time. Keys are typed into the bar as a user would.
#include <QCheckBox>
#include <QFontDatabase>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <ctime>
#include <string>

#include "GuiTestSupport.h"
#include "TraceSearch.h"
#include "TraceView.h"
#include "VelmarUnit.h"

namespace {

constexpr int64_t Second = 1'000'000;
constexpr int64_t BaseTime = 1709296496LL * Second;  // 2024-03-01 12:34:56 UTC
constexpr velmar::TraceSwitches HexOnly{true, false, false, false};

// Frame N: one Layer 2 line; octet AB in every seventh frame from the
// fourth on, "ab" nowhere else; a second apart.
velmar::ByteString FrameOctets(size_t N) {
  velmar::ByteString Octets = {0x02, 0x01, static_cast<char>(N & 0x7F), 0x00};
  if (N % 7 == 3) Octets.push_back(static_cast<char>(0xAB));
  return Octets;
}

struct TSearchView {
  TSearchView() : Store(*Share), View(Share, &Holder), Search(View, &Holder) {
    auto* Column = new QVBoxLayout(&Holder);
    Column->addWidget(&Search);
    Column->addWidget(&View, 1);
    View.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Holder.resize(900, 300);
    Holder.show();
  }
  void Add(size_t Count) {
    for (size_t I = 0; I < Count; ++I, ++Number)
      View.AddFrame({Number + 1, BaseTime + int64_t(Number) * Second, 0, FrameOctets(Number)}, HexOnly);
    View.Refresh();
  }
  bool WaitIdle() {
    return QTest::qWaitFor([&] { return !Search.Running(); }, 60000);
  }
  void Type(const QString& Text) {
    Search.Edit()->clear();
    QTest::keyClicks(Search.Edit(), Text);
  }
  void Enter(Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    QTest::keyClick(Search.Edit(), Qt::Key_Return, Modifiers);
    QVERIFY(WaitIdle());
  }
  size_t Current() {
    size_t Line = 0;
    return View.CurrentLine(Line) ? Line : size_t(-1);
  }

  QWidget Holder;
  std::shared_ptr<velmar::FrameStore> Share = std::make_shared<velmar::FrameStore>();
  velmar::FrameStore& Store;
  TTraceView View;
  TTraceSearch Search;
  size_t Number = 0;
};

}  // namespace

class TestTraceSearch : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    setenv("TZ", "UTC", 1);
    tzset();
  }

  void nextAndPreviousWrapAndCount() {
    TSearchView V;
    V.Add(30);                 // matches on lines 3, 10, 17, 24
    V.Search.SetPartLines(7);  // searched in four parts at once
    // With no current line the search starts at the top line in sight.
    V.View.verticalScrollBar()->setValue(0);
    V.Search.Open(TTraceSearch::TMode::Find);
    V.Type("ab");
    V.Enter();
    QCOMPARE(V.Search.MatchCount(), size_t(4));
    QCOMPARE(V.Current(), size_t(3));
    QCOMPARE(V.Search.StatusText(), QString("1 von 4"));
    for (size_t Expected : {10, 17, 24, 3}) {
      V.Enter();
      QCOMPARE(V.Current(), Expected);
    }
    QCOMPARE(V.Search.StatusText(), QString("1 von 4"));
    V.Enter(Qt::ShiftModifier);  // back from the first: the last
    QCOMPARE(V.Current(), size_t(24));
    QCOMPARE(V.Search.StatusText(), QString("4 von 4"));
    V.Enter(Qt::ShiftModifier);
    QCOMPARE(V.Current(), size_t(17));
    // From a line the user picked, the next match after it.
    V.View.GoToLine(11);
    V.Enter();
    QCOMPARE(V.Current(), size_t(17));
  }

  void caseAndNotFound() {
    TSearchView V;
    V.Add(10);
    V.Search.Open(TTraceSearch::TMode::Find);
    V.Search.MatchCase()->setChecked(true);
    V.Type("ab");
    V.Enter();
    QCOMPARE(V.Search.MatchCount(), size_t(0));
    QCOMPARE(V.Search.StatusText(), QString("Nicht gefunden"));
    V.Search.MatchCase()->setChecked(false);
    V.Enter();
    QCOMPARE(V.Search.MatchCount(), size_t(1));
    // A character no line can hold (not in Windows-1252).
    V.Search.Edit()->setText(QString::fromUtf8("\xE2\x82\xBD"));  // the rouble sign
    V.Enter();
    QCOMPARE(V.Search.StatusText(), QString("Nicht gefunden"));
  }

  void matchesAreMarkedInSight() {
    TSearchView V;
    V.Add(10);
    const auto Marked = [&] {
      const QImage Picture = V.View.viewport()->grab().toImage();
      for (int Y = 0; Y < Picture.height(); ++Y)
        for (int X = 0; X < Picture.width(); ++X)
          if (Picture.pixelColor(X, Y) == TTraceView::MatchColor()) return true;
      return false;
    };
    QVERIFY(!Marked());
    V.Search.Open(TTraceSearch::TMode::Find);
    V.Type("AB");
    V.Enter();
    V.View.ClearSelection();  // the current line's selection would cover the mark
    QTRY_VERIFY(Marked());
    V.Search.CloseBar();
    QVERIFY(!V.Search.isVisible());
    QTRY_VERIFY(!Marked());
  }

  void framesDuringASearchAreHeldThenSearched() {
    TSearchView V;
    V.Add(20000);
    V.Search.SetPartLines(3000);
    V.Search.Open(TTraceSearch::TMode::Find);
    V.Type("ab");
    QTest::keyClick(V.Search.Edit(), Qt::Key_Return);
    const bool HeldWhileRunning = V.Search.Running() && V.View.AppendsHeld();
    V.Add(14);  // held while the search runs, when it still does
    QVERIFY(V.WaitIdle());
    if (HeldWhileRunning) QVERIFY(!V.View.AppendsHeld());
    QCOMPARE(V.View.LineCount(), size_t(20014));
    const size_t Before = V.Search.MatchCount();
    QCOMPARE(Before, size_t(20000 / 7 + (20000 % 7 > 3)));
    V.Enter();  // the lines that came since are searched too
    QCOMPARE(V.Search.MatchCount(), size_t(20014 / 7 + (20014 % 7 > 3)));
  }

  void cancelOnALargeDisplay() {
    TSearchView V;
    V.Add(400000);
    V.Search.Open(TTraceSearch::TMode::Find);
    V.Type("zz");
    QTest::keyClick(V.Search.Edit(), Qt::Key_Return);
    QVERIFY(V.Search.Running());
    QVERIFY(V.Search.CancelButton()->isVisible());
    QTest::keyClick(V.Search.Edit(), Qt::Key_Escape);  // Escape cancels a running search first
    QVERIFY(V.WaitIdle());
    QCOMPARE(V.Search.StatusText(), QString("Suche abgebrochen"));
    QVERIFY(V.Search.isVisible());
    QVERIFY(!V.View.AppendsHeld());
    QTest::keyClick(V.Search.Edit(), Qt::Key_Escape);  // then closes the bar
    QVERIFY(!V.Search.isVisible());
  }

  void goToTime() {
    TSearchView V;
    V.Add(100);  // 12:34:56 .. 12:36:35, one line a second
    V.Search.Open(TTraceSearch::TMode::GoToTime);
    struct Case {
      const char* Text;
      size_t Line;  // size_t(-1): none, the current line stays
      const char* Status;
    } Cases[] = {
        {"12:35:00", 4, "Zeile 5"},
        {"12:35:00.5", 5, "Zeile 6"},
        {"2024-03-01 12:36:35", 99, "Zeile 100"},
        {"01.03.2024 12:30", 0, "Zeile 1"},
        {"12:36:36", size_t(-1), "Keine Zeile ab dieser Zeit"},
        {"halb eins", size_t(-1), "Keine Zeit"},
    };
    for (const Case& C : Cases) {
      V.View.GoToLine(50);
      V.Type(QString::fromLatin1(C.Text));
      QTest::keyClick(V.Search.Edit(), Qt::Key_Return);
      QCOMPARE(V.Current(), C.Line == size_t(-1) ? size_t(50) : C.Line);
      QCOMPARE(V.Search.StatusText(), QString::fromLatin1(C.Status));
    }
  }

  // The window's Trace menu opens the bar in either mode with the focus in it.
  void openedFromTheWindow() {
    guitest::TWindow W;
    W.Form->show();
    QVERIFY(!W.Form->TraceSearch()->isVisible());
    W.Form->SuchenMenuItem()->trigger();
    QVERIFY(W.Form->TraceSearch()->isVisible());
    QCOMPARE(W.Form->TraceSearch()->Mode(), TTraceSearch::TMode::Find);
    W.Form->GeheZuZeitMenuItem()->trigger();
    QCOMPARE(W.Form->TraceSearch()->Mode(), TTraceSearch::TMode::GoToTime);
    QTRY_VERIFY(W.Form->TraceSearch()->Edit()->hasFocus());
  }
};

QTEST_MAIN(TestTraceSearch)
#include "tst_trace_search.moc"
