// The trace display: Windows-1252 text, coalesced appends, following the
// newest line at the end and staying put when scrolled up (also while old
// lines are discarded at the store's capacity), selection and copy of whole
// lines, horizontal scrolling of long lines, and a large scroll range.
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include "TraceView.h"
#include "protocol/Layer2.h"
#include "protocol/Layer3.h"
#include "trace/TraceRouter.h"

namespace {

class TPaintCounter : public QObject {
 public:
  int Paints = 0;
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

constexpr int64_t FrameTime = 1709301296LL * 1'000'000;  // 2024-03-01 12:34:56 UTC
constexpr velmar::TraceSwitches HexOnly{true, true, false, false};

// The octets of frame N: "line N" (one Layer 2 line).
velmar::ByteString FrameOctets(size_t N) { return "line " + std::to_string(N); }

// The lines the router writes for Octets with Switches, straight from it.
QStringList RouterLines(const velmar::ByteString& Octets, velmar::TraceSwitches Switches, int32_t Direction = 0) {
  struct Sink final : velmar::TraceLineSink {
    QStringList Lines;
    void AddLine(uint8_t, std::string_view Line) override { Lines << DecodeWindows1252(Line); }
  } Lines;
  velmar::TLayer2 L2;
  velmar::TLayer3 L3;
  velmar::TTraceRouter Router(
      L2, L3, [Switches] { return Switches; }, [] { return FrameTime; }, Lines);
  Router.BindDecoders();
  Router.TraceCapiLayer2Message(nullptr, Direction, Octets);
  return Lines.Lines;
}

// The line of frame N.
QString Line(size_t N) { return RouterLines(FrameOctets(N), HexOnly).value(0); }
QString Lines(std::initializer_list<size_t> Ns) {
  QString Out;
  for (size_t N : Ns) Out += Line(N) + "\n";
  return Out;
}

struct TShownView {
  explicit TShownView(size_t MaxBytes = velmar::FrameStore::DefaultMaxBytes)
      : Share(std::make_shared<velmar::FrameStore>(MaxBytes)), Store(*Share), View(Share) {
    View.resize(900, 200);  // the lines of these frames without a horizontal scroll bar
    View.show();
  }
  // Frames First .. First + Count - 1, one line each.
  void Add(size_t Count, size_t First = 0) {
    for (size_t I = First; I < First + Count; ++I) AddOctets(FrameOctets(I));
  }
  void AddOctets(const velmar::ByteString& Octets, velmar::TraceSwitches Switches = HexOnly) {
    View.AddFrame({++Number, FrameTime, 0, Octets}, Switches);
  }
  std::shared_ptr<velmar::FrameStore> Share;
  velmar::FrameStore& Store;
  TTraceView View;
  uint64_t Number = 0;
};

QPoint RowCentre(const TTraceView& View, int Row) { return {20, Row * View.LineHeight() + View.LineHeight() / 2}; }

bool HasInk(const QImage& Picture, const QRect& Area) {
  for (int Y = Area.top(); Y <= Area.bottom(); ++Y)
    for (int X = Area.left(); X <= Area.right(); ++X)
      if (Picture.pixel(X, Y) != qRgb(255, 255, 255)) return true;
  return false;
}

}  // namespace

class TestTraceView : public QObject {
  Q_OBJECT

 private slots:
  void decodesWindows1252_data();
  void decodesWindows1252();
  void appendsAreCoalesced();
  void followsTheNewestLineAtTheEnd();
  void staysWhereTheUserScrolled();
  void discardedLinesAreNotedAndNothingMoves();
  void selectsAndCopiesWholeLines();
  void selectAllAndCopyByKeys();
  void longLinesScrollHorizontally_data();
  void longLinesScrollHorizontally();
  void largeScrollRange();
  void clearEmptiesTheView();
  void currentLineFollowsTheSelection();
  void redrawWhileHeldWaitsForTheRelease();
  void redrawOfManyFramesRunsBesideTheEventLoop();
};

void TestTraceView::decodesWindows1252_data() {
  QTest::addColumn<QByteArray>("Octets");
  QTest::addColumn<QString>("Text");
  QTest::newRow("ASCII") << QByteArray("[ --> Layer 2 ]") << QString("[ --> Layer 2 ]");
  QTest::newRow("euro sign 0x80") << QByteArray("\x80") << QString(QChar(0x20AC));
  QTest::newRow("quotes 0x84 0x93 0x94") << QByteArray("\x84\x93\x94")
                                         << (QString(QChar(0x201E)) + QChar(0x201C) + QChar(0x201D));
  QTest::newRow("Y diaeresis 0x9F") << QByteArray("\x9F") << QString(QChar(0x0178));
  QTest::newRow("unassigned 0x81 0x9D keep their value")
      << QByteArray("\x81\x9D") << (QString(QChar(0x81)) + QChar(0x9D));
  QTest::newRow("Latin-1 above 0x9F") << QByteArray("\xA0\xF6\xFF")
                                      << (QString(QChar(0xA0)) + QChar(0xF6) + QChar(0xFF));
  QTest::newRow("zero octet kept") << QByteArray("a\0b", 3) << QString::fromUtf16(u"a\0b", 3);
  QTest::newRow("empty") << QByteArray() << QString();
}

void TestTraceView::decodesWindows1252() {
  QFETCH(QByteArray, Octets);
  QFETCH(QString, Text);
  QCOMPARE(DecodeWindows1252(std::string_view(Octets.constData(), size_t(Octets.size()))), Text);
}

void TestTraceView::appendsAreCoalesced() {
  TShownView T;
  QVERIFY(QTest::qWaitForWindowExposed(&T.View));
  TPaintCounter Counter;
  T.View.viewport()->installEventFilter(&Counter);
  QScrollBar* V = T.View.verticalScrollBar();

  // Lines arriving one per event-loop turn, as frames do.
  QElapsedTimer Clock;
  Clock.start();
  for (size_t I = 0; I < 300; ++I) {
    T.Add(1, I);
    QCoreApplication::processEvents();
  }
  const qint64 Elapsed = Clock.elapsed();
  // At most one repaint per refresh interval (and a few for showing), not one per line.
  QVERIFY2(Counter.Paints <= Elapsed / TTraceView::RefreshIntervalMs + 3,
           qPrintable(QString("%1 paints in %2 ms").arg(Counter.Paints).arg(Elapsed)));

  // Appended without a refresh: the store has them, the scroll range not yet.
  T.View.Refresh();
  const int Max = V->maximum();
  T.Add(2, 300);
  QVERIFY(T.View.RefreshPending());
  QCOMPARE(V->maximum(), Max);
  QCOMPARE(T.Store.LineCount(), size_t{302});
  QTRY_VERIFY(!T.View.RefreshPending());
  QCOMPARE(V->maximum(), Max + 2);
}

void TestTraceView::followsTheNewestLineAtTheEnd() {
  TShownView T;
  QVERIFY(QTest::qWaitForWindowExposed(&T.View));
  QScrollBar* V = T.View.verticalScrollBar();
  T.Add(500);
  T.View.Refresh();
  const int Visible = T.View.viewport()->height() / T.View.LineHeight();
  QCOMPARE(V->maximum(), 500 - Visible);
  QCOMPARE(V->value(), V->maximum());
  size_t Last = 0;
  QVERIFY(T.View.LineAt((Visible - 1) * T.View.LineHeight(), Last));
  QCOMPARE(Last, size_t{499});
  QVERIFY(T.View.FollowsTail());

  T.Add(100, 500);
  QTRY_VERIFY(!T.View.RefreshPending());
  QCOMPARE(V->value(), 600 - Visible);
  QVERIFY(T.View.LineAt((Visible - 1) * T.View.LineHeight(), Last));
  QCOMPARE(T.View.LineText(Last), Line(599));
}

void TestTraceView::staysWhereTheUserScrolled() {
  TShownView T;
  QVERIFY(QTest::qWaitForWindowExposed(&T.View));
  QScrollBar* V = T.View.verticalScrollBar();
  T.Add(500);
  T.View.Refresh();
  V->setValue(100);
  QVERIFY(!T.View.FollowsTail());
  T.Add(500, 500);
  QTRY_VERIFY(!T.View.RefreshPending());
  QCOMPARE(V->value(), 100);
  QCOMPARE(T.View.LineText(T.View.TopLine()), Line(100));

  // Back at the end, it follows again.
  QTest::keyClick(&T.View, Qt::Key_End);
  QVERIFY(T.View.FollowsTail());
  T.Add(10, 1000);
  T.View.Refresh();
  QCOMPARE(V->value(), V->maximum());
  QCOMPARE(V->maximum(), 1010 - T.View.viewport()->height() / T.View.LineHeight());
}

void TestTraceView::discardedLinesAreNotedAndNothingMoves() {
  TShownView T(8000);  // a few hundred frames; discards a few dozen at a time
  QVERIFY(QTest::qWaitForWindowExposed(&T.View));
  QScrollBar* V = T.View.verticalScrollBar();
  T.Add(80);
  T.View.Refresh();
  QVERIFY(T.View.DiscardNote().isEmpty());
  QCOMPARE(T.Store.DiscardedLines(), uint64_t{0});
  V->setValue(40);
  T.View.SelectLines(45, 47);
  QCOMPARE(T.View.SelectedText(), Lines({45, 46, 47}));

  // Frames up to the first discard.
  for (size_t N = 80; N < 5000 && T.Store.DiscardedLines() == 0; ++N) T.Add(1, N);
  T.View.Refresh();
  QVERIFY(T.Store.DiscardedLines() > 0);
  QVERIFY(T.Store.DiscardedLines() <= 40);
  const QString Discarded = QLocale().toString(qulonglong(T.Store.DiscardedLines()));
  QVERIFY2(T.View.DiscardNote().contains(Discarded), qPrintable(T.View.DiscardNote()));
  // The lines in sight and the selection stay on their lines.
  QCOMPARE(T.View.LineText(T.View.TopLine()), Line(40));
  QCOMPARE(T.View.SelectedText(), Lines({45, 46, 47}));

  // At the top, row 0 holds the note; the oldest line held follows it.
  V->setValue(0);
  size_t Index = 0;
  QVERIFY(!T.View.LineAt(0, Index));
  QVERIFY(T.View.LineAt(T.View.LineHeight(), Index));
  QCOMPARE(Index, size_t{0});
  QCOMPARE(T.View.LineText(0), Line(T.Store.DiscardedLines()));
  const QImage Picture = T.View.viewport()->grab().toImage();
  QVERIFY(HasInk(Picture, QRect(0, 0, Picture.width(), T.View.LineHeight())));
}

void TestTraceView::selectsAndCopiesWholeLines() {
  TShownView T;
  T.View.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&T.View));
  T.Add(6);
  T.View.Refresh();
  QWidget* Port = T.View.viewport();
  QClipboard* Clipboard = QGuiApplication::clipboard();

  // Click, shift-click.
  QTest::mouseClick(Port, Qt::LeftButton, {}, RowCentre(T.View, 2));
  QTest::mouseClick(Port, Qt::LeftButton, Qt::ShiftModifier, RowCentre(T.View, 4));
  QCOMPARE(T.View.SelectionFirst(), size_t{2});
  QCOMPARE(T.View.SelectionLast(), size_t{4});
  QTest::keyClick(&T.View, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(Clipboard->text(), Lines({2, 3, 4}));

  // Drag upwards.
  QTest::mousePress(Port, Qt::LeftButton, {}, RowCentre(T.View, 3));
  QMouseEvent Move(QEvent::MouseMove, QPointF(RowCentre(T.View, 1)), Port->mapToGlobal(QPointF(RowCentre(T.View, 1))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Port, &Move);
  QTest::mouseRelease(Port, Qt::LeftButton, {}, RowCentre(T.View, 1));
  T.View.Copy();
  QCOMPARE(Clipboard->text(), Lines({1, 2, 3}));

  // Below the last line: the last line.
  QTest::mouseClick(Port, Qt::LeftButton, {}, RowCentre(T.View, 9));
  T.View.Copy();
  QCOMPARE(Clipboard->text(), Lines({5}));

  // Nothing selected: the clipboard is left alone.
  T.View.ClearSelection();
  QVERIFY(!T.View.CopyAction()->isEnabled());
  T.View.Copy();
  QCOMPARE(Clipboard->text(), Lines({5}));
}

void TestTraceView::selectAllAndCopyByKeys() {
  TShownView T;
  T.View.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&T.View));
  // A SETUP whose called party number holds Windows-1252 octets, all four switches.
  const velmar::TraceSwitches All{true, true, true, true};
  const velmar::ByteString Setup = std::string("\x02\x01\x01\x00\x08\x01\x05\x05\x70\x05\x81", 11) +
                                   "\x80"
                                   "5\xF6\xDF";
  T.Add(1, 0);
  T.AddOctets(Setup, All);
  T.View.Refresh();
  QTest::keyClick(&T.View, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&T.View, Qt::Key_C, Qt::ControlModifier);
  const QStringList Expected = QStringList{Line(0)} + RouterLines(Setup, All);
  QVERIFY(
      Expected.join('\n').contains(QString::fromUtf8("\xE2\x82\xAC"
                                                     "5\xC3\xB6\xC3\x9F")));
  QCOMPARE(QGuiApplication::clipboard()->text(), Expected.join('\n') + '\n');
}

void TestTraceView::longLinesScrollHorizontally_data() {
  QTest::addColumn<QString>("Family");  // empty: the display's own
  QTest::newRow("fixed pitch") << QString();
  QTest::newRow("not fixed pitch") << "DejaVu Sans";
}

void TestTraceView::longLinesScrollHorizontally() {
  QFETCH(QString, Family);
  TShownView T;
  if (!Family.isEmpty()) T.View.setFont(QFont(Family));
  QVERIFY(QTest::qWaitForWindowExposed(&T.View));
  // About 3,000 characters (the hex dump of 1,000 octets), then a short line.
  T.AddOctets(std::string(1000, '\0'), {true, false, false, false});
  T.Add(1, 1);
  T.View.Refresh();
  QScrollBar* H = T.View.horizontalScrollBar();
  QVERIFY(H->maximum() > 3000);
  // No wrapping: two lines, two rows.
  QCOMPARE(T.View.verticalScrollBar()->maximum(), 0);
  size_t Index = 0;
  QVERIFY(T.View.LineAt(T.View.LineHeight(), Index));
  QCOMPARE(Index, size_t{1});

  // Scrolled to the right, the long line's end is in sight and the short
  // line is out of sight to the left.
  const QRect RightOfRow0(T.View.viewport()->width() - 150, 0, 140, T.View.LineHeight());
  const QRect Row1(0, T.View.LineHeight(), T.View.viewport()->width(), T.View.LineHeight());
  QImage Picture = T.View.viewport()->grab().toImage();
  QVERIFY(HasInk(Picture, RightOfRow0));
  QVERIFY(HasInk(Picture, Row1));
  H->setValue(H->maximum());
  Picture = T.View.viewport()->grab().toImage();
  QVERIFY(HasInk(Picture, RightOfRow0));
  QVERIFY(!HasInk(Picture, Row1));
}

void TestTraceView::largeScrollRange() {
  TShownView T;
  QVERIFY(QTest::qWaitForWindowExposed(&T.View));
  const size_t Count = 300'000;
  const velmar::ByteString Octets = "\x02\x01\x01\x00";
  for (size_t I = 0; I < Count; ++I) T.AddOctets(Octets, {true, false, false, false});
  T.View.Refresh();
  QScrollBar* V = T.View.verticalScrollBar();
  const int Visible = T.View.viewport()->height() / T.View.LineHeight();
  QCOMPARE(V->maximum(), int(Count) - Visible);
  V->setValue(123'456);
  size_t Index = 0;
  QVERIFY(T.View.LineAt(0, Index));
  QCOMPARE(Index, size_t{123'456});
}

void TestTraceView::clearEmptiesTheView() {
  TShownView T;
  QVERIFY(QTest::qWaitForWindowExposed(&T.View));
  T.Add(500);
  T.View.Refresh();
  T.View.verticalScrollBar()->setValue(10);
  T.View.SelectLines(3, 5);
  T.View.Clear();
  QCOMPARE(T.Store.LineCount(), size_t{0});
  QCOMPARE(T.Store.FrameCount(), size_t{0});
  QVERIFY(!T.View.HasSelection());
  QCOMPARE(T.View.verticalScrollBar()->maximum(), 0);
  QVERIFY(!T.View.RefreshPending());
  T.Add(1, 7);
  T.View.Refresh();
  size_t Index = 9;
  QVERIFY(T.View.LineAt(0, Index));
  QCOMPARE(T.View.LineText(Index), Line(7));
  const QImage Picture = T.View.viewport()->grab().toImage();
  QVERIFY(HasInk(Picture, QRect(0, 0, 100, T.View.LineHeight())));
  QVERIFY(!HasInk(Picture, QRect(0, T.View.LineHeight(), Picture.width(), T.View.LineHeight())));
}

void TestTraceView::currentLineFollowsTheSelection() {
  TShownView T;
  T.View.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&T.View));
  int Changes = 0;
  QObject::connect(&T.View, &TTraceView::CurrentLineChanged, [&Changes] { ++Changes; });
  size_t Current = 0;
  QVERIFY(!T.View.CurrentLine(Current));
  T.Add(500);
  T.View.Refresh();
  T.View.verticalScrollBar()->setValue(0);

  // A click, then a shift-click: the line last reached is the current one.
  QTest::mouseClick(T.View.viewport(), Qt::LeftButton, {}, RowCentre(T.View, 2));
  QVERIFY(T.View.CurrentLine(Current));
  QCOMPARE(Current, size_t{2});
  QCOMPARE(Changes, 1);
  QTest::mouseClick(T.View.viewport(), Qt::LeftButton, Qt::ShiftModifier, RowCentre(T.View, 5));
  QVERIFY(T.View.CurrentLine(Current));
  QCOMPARE(Current, size_t{5});
  QCOMPARE(Changes, 2);

  // Going to a line out of sight selects it alone and brings it into sight.
  T.View.GoToLine(400);
  QVERIFY(T.View.CurrentLine(Current));
  QCOMPARE(Current, size_t{400});
  QCOMPARE(T.View.SelectionFirst(), size_t{400});
  QCOMPARE(T.View.SelectionLast(), size_t{400});
  const int Visible = T.View.viewport()->height() / T.View.LineHeight();
  QVERIFY(T.View.TopLine() <= 400 && 400 < T.View.TopLine() + size_t(Visible));
  QCOMPARE(Changes, 3);
  T.View.GoToLine(9999);  // no such line: nothing changes
  QVERIFY(T.View.CurrentLine(Current));
  QCOMPARE(Current, size_t{400});

  T.View.ClearSelection();
  QVERIFY(!T.View.CurrentLine(Current));
  QCOMPARE(Changes, 4);
  T.View.GoToLine(7);
  T.View.Clear();
  QVERIFY(!T.View.CurrentLine(Current));
}

void TestTraceView::redrawWhileHeldWaitsForTheRelease() {
  TShownView T;
  const velmar::TraceSwitches Off{};
  const velmar::TraceSwitches L2{true, false, false, false};
  T.AddOctets(FrameOctets(0), Off);
  T.View.HoldAppends(true);  // as a save or a search does
  T.AddOctets(FrameOctets(1), Off);
  T.View.Redraw(L2);
  QCOMPARE(T.Store.LineCount(), size_t{0});  // the store stays as it is while held
  T.View.HoldAppends(false);
  // Both frames, the one that waited too, drawn with the switches asked for.
  QCOMPARE(T.Store.FrameCount(), size_t{2});
  QCOMPARE(T.Store.LineCount(), size_t{2});
  QCOMPARE(T.View.LineText(0), RouterLines(FrameOctets(0), L2).value(0));
  QCOMPARE(T.View.LineText(1), RouterLines(FrameOctets(1), L2).value(0));
}

void TestTraceView::redrawOfManyFramesRunsBesideTheEventLoop() {
  TShownView T;
  T.View.SetBackgroundRedrawFrames(100);
  const velmar::TraceSwitches Off{};
  const velmar::TraceSwitches L2{true, false, false, false};
  for (size_t N = 0; N < 3000; ++N) T.AddOctets(FrameOctets(N), Off);
  T.View.Redraw(L2);
  QVERIFY(T.View.RedrawRunning());
  // Meanwhile frames wait, a second redraw waits, and a save that holds the
  // store keeps it as it is until it is done.
  T.AddOctets(FrameOctets(3000), Off);
  T.View.HoldAppends(true);
  QTest::qWait(200);
  QCOMPARE(T.Store.LineCount(), size_t{0});
  QCOMPARE(T.Store.FrameCount(), size_t{3000});
  T.View.HoldAppends(false);
  QTRY_VERIFY(!T.View.RedrawRunning());
  QCOMPARE(T.Store.FrameCount(), size_t{3001});
  QCOMPARE(T.Store.LineCount(), size_t{3000});  // the frame that waited keeps the switches it came with
  QCOMPARE(T.View.LineText(2999), Line(2999));
  QVERIFY(T.View.LineText(2999) != QString());

  // A redraw asked for while one runs follows it, with the frames that waited.
  T.View.Redraw({});
  QVERIFY(T.View.RedrawRunning());
  T.View.Redraw(L2);
  QTRY_VERIFY(!T.View.RedrawRunning() && T.Store.LineCount() == 3001);
  QCOMPARE(T.View.LineText(3000), Line(3000));

  // A view destroyed while its redraw runs ends the thread first.
  TShownView U;
  U.View.SetBackgroundRedrawFrames(10);
  for (size_t N = 0; N < 2000; ++N) U.AddOctets(FrameOctets(N), Off);
  U.View.Redraw(L2);
  QVERIFY(U.View.RedrawRunning());
}

QTEST_MAIN(TestTraceView)
#include "tst_trace_view.moc"
