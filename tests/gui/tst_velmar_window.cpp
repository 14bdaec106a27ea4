// The main window: its state at start, the four trace switches with their
// status texts, the menus, the status panels, Clear, Exit, Info, and the
// reports of a failed registration and of CAPI lost while tracing.
#include <QAction>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "GuiTestSupport.h"
#include "TraceView.h"

using namespace guitest;

// Drives the main window through Qt Test and checks what the user would see: menu ticks, status
// panels, trace lines, message boxes and saved files. Most tests build a fresh TWindow, feed it
// frames with Deliver and read the window back through Checks and Panels. The tests of a failing
// CAPI instead put a small fake driver under a TVelmarForm, and recorded prompts take the place of
// real message boxes. Such drivers and prompts are declared before the form, because the form uses
// them until it is destroyed. Reports arrive through the event loop, so the tests first wait for
// one message and then wait a little longer to show that no second one follows.
Q_DECLARE_METATYPE(QList<int>)

namespace {

// A CAPI whose wait for signals fails at once: CAPI lost while tracing.
class TLostCapi final : public velmar::Capi20Api {
 public:
  unsigned Register(unsigned, unsigned, unsigned, unsigned, uint32_t* ApplID) override {
    *ApplID = 1;
    return velmar::CapiNoError;
  }
  // Release and PutMessage succeed, so registration and the trace-on request go through and the
  // wait is the one call that reports an error.
  unsigned Release(uint32_t) override { return velmar::CapiNoError; }
  unsigned PutMessage(uint32_t, const uint8_t*) override { return velmar::CapiNoError; }
  unsigned GetMessage(uint32_t, const uint8_t**) override { return velmar::CapiReceiveQueueEmpty; }
  // Returns without sleeping, whatever the timeout. The code is the one the report must show as
  // 0x1108.
  unsigned WaitForSignal(uint32_t, int) override { return velmar::CapiMsgOSResourceErr; }
  std::string Name() const override { return "test CAPI"; }
};

// A CAPI that registers but refuses every message put to it; its wait
// times out, as nothing is ever queued.
class TRefusingCapi final : public velmar::Capi20Api {
 public:
  unsigned Register(unsigned, unsigned, unsigned, unsigned, uint32_t* ApplID) override {
    *ApplID = 1;
    return velmar::CapiNoError;
  }
  unsigned Release(uint32_t) override {
    // Counted so that a test can check that the application is still released, and exactly once,
    // after its trace-on request was refused.
    ++Releases;
    return velmar::CapiNoError;
  }
  unsigned PutMessage(uint32_t, const uint8_t*) override { return velmar::CapiMsgOSResourceErr; }
  unsigned GetMessage(uint32_t, const uint8_t**) override { return velmar::CapiReceiveQueueEmpty; }
  unsigned WaitForSignal(uint32_t, int TimeoutMs) override {
    // Sleeping for the timeout makes this behave like a real wait on an empty queue; returning at
    // once would let the caller's loop spin. A negative timeout is raised to 0, so it does not
    // sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(TimeoutMs, 0)));
    return velmar::CapiReceiveQueueEmpty;
  }
  std::string Name() const override { return "refusing CAPI"; }
  std::atomic<int> Releases{0};
};

// Passes every call on to a driver until a set number of trace indications
// has been fetched; from then on one of CAPI's calls fails, as when the
// connection to a remote CAPI breaks in the middle of a trace.
class TBreakingCapi final : public velmar::Capi20Api {
 public:
  enum Fault {
    WaitFails,  // the wait returns an error at once
    FetchFails  // the wait signals at once, and every fetch fails (libcapi20 after the peer closed)
  };
  // Inner is held by reference and must outlive this object. With AfterFrames 3, three indications
  // are fetched normally and the fault shows from the next call on.
  TBreakingCapi(velmar::Capi20Api& Inner, Fault What, int AfterFrames, unsigned Code)
      : FInner(Inner), FWhat(What), FAfter(AfterFrames), FCode(Code) {}

  unsigned Register(unsigned A, unsigned B, unsigned C, unsigned D, uint32_t* ApplID) override {
    return FInner.Register(A, B, C, D, ApplID);
  }
  // Release and PutMessage are passed on even after the break, so the driver underneath still sees
  // the window's orderly end.
  unsigned Release(uint32_t ApplID) override {
    ++Releases;
    return FInner.Release(ApplID);
  }
  unsigned PutMessage(uint32_t ApplID, const uint8_t* M) override { return FInner.PutMessage(ApplID, M); }
  unsigned GetMessage(uint32_t ApplID, const uint8_t** M) override {
    // Checked before the inner driver is asked, so frames still queued there stay unfetched once
    // the break has come.
    if (FWhat == FetchFails && Broken()) return FCode;
    const unsigned Result = FInner.GetMessage(ApplID, M);
    // Octets 4 and 5 of a CAPI message hold its command and subcommand. Counting only manufacturer
    // indications keeps confirmations, such as the answer to the trace-on request, from using up
    // the frame budget. The result is tested first because M is only read after a successful
    // fetch.
    if (Result == velmar::CapiNoError && (*M)[4] == velmar::CapiManufacturer && (*M)[5] == velmar::CapiInd) ++FFrames;
    return Result;
  }
  unsigned WaitForSignal(uint32_t ApplID, int TimeoutMs) override {
    // With FetchFails the wait claims that a message is there, without blocking. A caller that
    // ignored the failing fetch would therefore loop at full speed, which the test rules out by
    // asking whether the signal thread has ended.
    if (Broken()) return FWhat == WaitFails ? FCode : velmar::CapiNoError;
    return FInner.WaitForSignal(ApplID, TimeoutMs);
  }
  std::string Name() const override { return "breaking CAPI"; }

  std::atomic<int> Releases{0};

 private:
  bool Broken() const { return FFrames.load() >= FAfter; }
  velmar::Capi20Api& FInner;
  Fault FWhat;
  int FAfter;
  unsigned FCode;
  // Counts up and is never reset, so once Broken() is true it stays true.
  std::atomic<int> FFrames{0};
};

// A frame source without end: RR frames, one after the other.
class TEndlessSource final : public velmar::FrameSource {
 public:
  bool Next(velmar::CapturedFrame& Out) override {
    // The count goes up before it is used twice: the first frame has time FixedTimeUsec + 1 and
    // direction 1, the second + 2 and direction 0. The strictly rising times let a test tell from
    // the last fetched time whether more frames were fetched.
    Out = {FixedTimeUsec + (++FCount), int32_t(FCount % 2), Octets("02 01 01 00"), false};
    return true;
  }
  const std::string& Error() const override { return FError; }

 private:
  int64_t FCount = 0;
  std::string FError;
};

// Gives the four switches as one string in the order Layer 2, Layer 3, Q.921, Q.931, so "0101"
// means that Layer 3 and Q.931 are on. Comparing the whole string also catches a switch that
// changed when it should not have.
QString Checks(const TVelmarForm& Form) {
  QString Out;
  for (const QAction* Item :
       {Form.TraceLayer2MenuItem(), Form.TraceLayer3MenuItem(), Form.TraceQ921MenuItem(), Form.TraceQ931MenuItem()})
    Out += Item->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
  return Out;
}

// Panels 0 to 3 belong to the switches in the same order as in Checks; panel 4 shows the overall
// state.
QStringList Panels(const TVelmarForm& Form) {
  QStringList Out;
  for (int I = 0; I < 5; ++I) Out << Form.PanelText(I);
  return Out;
}

// The panels with no switch on. Panel 4 reads "Bereit" only then; a single switch that is on turns
// it to "Tracing...".
const QStringList StartPanels = {"Layer 2: OFF", "Layer 3: OFF", "Q.921: OFF", "Q.931: OFF", "Bereit"};

// Key tests need this rather than a plain show(), because Qt delivers window shortcuts only while
// the window is active.
void ShowActive(TVelmarForm& Form) {
  Form.show();
  QVERIFY(QTest::qWaitForWindowActive(&Form));
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration. A slot with a partner ending
// in _data runs once for each row the partner adds, and since the window is built inside the test
// function, no state passes from one row to the next.
class TestVelmarWindow : public QObject {
  Q_OBJECT

 private slots:
  void stateAtStart();
  void framesAtStartWriteNothing();
  void switchSequences_data();
  void switchSequences();
  void switchByShortcutActionAndMnemonic_data();
  void switchByShortcutActionAndMnemonic();
  void initialSwitchesFromOptions();
  void menuBar();
  void menuItems_data();
  void menuItems();
  void statusPanels();
  void clearKeepsSwitchesAndTracesOn();
  void infoText();
  void infoBoxIsPlainWithOkOnly();
  void exitClosesAndSwitchesTraceOff_data();
  void exitClosesAndSwitchesTraceOff();
  void registrationFailureReportedOnce_data();
  void registrationFailureReportedOnce();
  void capiLostReportedOnceLinesKept_data();
  void capiLostReportedOnceLinesKept();
  void capiBreakingMidTraceKeepsTheFramesBefore_data();
  void capiBreakingMidTraceKeepsTheFramesBefore();
  void framesQueuedWhileTheWindowIsDestroyedReachNothing();
  void refusedTraceOnRequestReportedOnce_data();
  void refusedTraceOnRequestReportedOnce();
};

void TestVelmarWindow::stateAtStart() {
  TWindow W;
  TVelmarForm& Form = *W.Form;
  QCOMPARE(Form.windowTitle(), QString("Velmar"));
  // The window has not been shown yet, so this checks the state it will open in.
  QVERIFY(Form.windowState() & Qt::WindowMaximized);
  QCOMPARE(Checks(Form), QString("0000"));
  QCOMPARE(Panels(Form), StartPanels);
  QCOMPARE(Form.TraceRichEdit()->LineCount(), size_t{0});
  QVERIFY(Form.TraceCapi()->Registered());
  QVERIFY(QFontInfo(Form.TraceRichEdit()->font()).fixedPitch());
  QCOMPARE(Form.TraceSaveDialog().FilterIndex, 1);
  QVERIFY(Form.TraceSaveDialog().FileName.isEmpty());
  QVERIFY(W.Prompts.Messages.isEmpty());
}

void TestVelmarWindow::framesAtStartWriteNothing() {
  TWindow W;
  ShowActive(*W.Form);
  // Three kinds of input: a short frame, a longer one in the other direction, and one with no
  // octets. The empty one counts as a frame too, hence the 3 held below.
  QVERIFY(W.Deliver(0, Octets("02 01 01 00")));
  QVERIFY(W.Deliver(1, Octets("00 01 00 00 08 01 05 45 08 02 80 90")));
  QVERIFY(W.Deliver(0, Octets("")));
  // Waiting for two refresh intervals gives a line that is drawn late the time to appear, so that
  // a count of 0 means something.
  QTest::qWait(2 * TTraceView::RefreshIntervalMs);
  QCOMPARE(W.Form->TraceRichEdit()->LineCount(), size_t{0});
  // The frames are held all the same, drawing no line.
  QCOMPARE(W.Form->Frames().FrameCount(), size_t{3});
  // The same frame with a switch on is written, so the frames did arrive.
  QTest::keyClick(W.Form.get(), Qt::Key_F2);
  QVERIFY(W.Deliver(0, Octets("02 01 01 00")));
  // One line and not four: switching on does not write the three frames that came before.
  QCOMPARE(W.Form->TraceRichEdit()->LineCount(), size_t{1});
}

void TestVelmarWindow::switchSequences_data() {
  QTest::addColumn<QList<int>>("Keys");
  QTest::addColumn<QString>("ExpectedChecks");
  QTest::addColumn<QStringList>("ExpectedPanels");

  // Each key press flips one switch, and the expected string is what remains after the whole
  // sequence.
  QTest::newRow("F2") << QList<int>{Qt::Key_F2} << "1000"
                      << QStringList{"Layer 2: ON", "Layer 3: OFF", "Q.921: OFF", "Q.931: OFF", "Tracing..."};
  QTest::newRow("F2 twice") << QList<int>{Qt::Key_F2, Qt::Key_F2} << "0000" << StartPanels;
  // Goes 1000, 1010, 0010: switching Layer 2 off must leave Q.921 alone, and panel 4 must stay at
  // "Tracing..." because one switch is still on.
  QTest::newRow("F2, F4, F2") << QList<int>{Qt::Key_F2, Qt::Key_F4, Qt::Key_F2} << "0010"
                              << QStringList{"Layer 2: OFF", "Layer 3: OFF", "Q.921: ON", "Q.931: OFF", "Tracing..."};
  QTest::newRow("F3") << QList<int>{Qt::Key_F3} << "0100"
                      << QStringList{"Layer 2: OFF", "Layer 3: ON", "Q.921: OFF", "Q.931: OFF", "Tracing..."};
  QTest::newRow("F5") << QList<int>{Qt::Key_F5} << "0001"
                      << QStringList{"Layer 2: OFF", "Layer 3: OFF", "Q.921: OFF", "Q.931: ON", "Tracing..."};
  QTest::newRow("all four") << QList<int>{Qt::Key_F2, Qt::Key_F3, Qt::Key_F4, Qt::Key_F5} << "1111"
                            << QStringList{"Layer 2: ON", "Layer 3: ON", "Q.921: ON", "Q.931: ON", "Tracing..."};
  // Going off, the switches pass through 1110, 0110, 0100 and 0000, so "Bereit" may come back only
  // with the last key.
  QTest::newRow("all four on, then off in another order")
      << QList<int>{Qt::Key_F2, Qt::Key_F3, Qt::Key_F4, Qt::Key_F5, Qt::Key_F5, Qt::Key_F2, Qt::Key_F4, Qt::Key_F3}
      << "0000" << StartPanels;
  // Goes 0001, 0101, 0001. The switch that was turned on first is the one that stays.
  QTest::newRow("last one left on is Q.931")
      << QList<int>{Qt::Key_F5, Qt::Key_F3, Qt::Key_F3} << "0001"
      << QStringList{"Layer 2: OFF", "Layer 3: OFF", "Q.921: OFF", "Q.931: ON", "Tracing..."};
}

void TestVelmarWindow::switchSequences() {
  QFETCH(QList<int>, Keys);
  QFETCH(QString, ExpectedChecks);
  QFETCH(QStringList, ExpectedPanels);
  TWindow W;
  ShowActive(*W.Form);
  for (const int Key : Keys) QTest::keyClick(W.Form.get(), static_cast<Qt::Key>(Key));
  QCOMPARE(Checks(*W.Form), ExpectedChecks);
  QCOMPARE(Panels(*W.Form), ExpectedPanels);
  // A switch writes no line.
  QCOMPARE(W.Form->TraceRichEdit()->LineCount(), size_t{0});
}

void TestVelmarWindow::switchByShortcutActionAndMnemonic_data() {
  QTest::addColumn<int>("Switch");  // 0..3: Layer 2, Layer 3, Q.921, Q.931
  QTest::addColumn<int>("Key");
  QTest::addColumn<int>("Mnemonic");
  QTest::addColumn<QString>("OnChecks");
  QTest::addColumn<QString>("OnText");

  // The mnemonic is the letter after the ampersand in the menu caption: A in "L&ayer 2", E in
  // "Lay&er 3", C in "Na&chrichten", T in "Nachrich&ten". Changing a caption in the menu means
  // changing it here and in menuItems_data.
  QTest::newRow("Layer 2") << 0 << int(Qt::Key_F2) << int(Qt::Key_A) << "1000"
                           << "Layer 2: ON";
  QTest::newRow("Layer 3") << 1 << int(Qt::Key_F3) << int(Qt::Key_E) << "0100"
                           << "Layer 3: ON";
  QTest::newRow("Q.921") << 2 << int(Qt::Key_F4) << int(Qt::Key_C) << "0010"
                         << "Q.921: ON";
  QTest::newRow("Q.931") << 3 << int(Qt::Key_F5) << int(Qt::Key_T) << "0001"
                         << "Q.931: ON";
}

void TestVelmarWindow::switchByShortcutActionAndMnemonic() {
  QFETCH(int, Switch);
  QFETCH(int, Key);
  QFETCH(int, Mnemonic);
  QFETCH(QString, OnChecks);
  QFETCH(QString, OnText);
  TWindow W;
  TVelmarForm& Form = *W.Form;
  ShowActive(Form);
  QAction* const Items[] = {Form.TraceLayer2MenuItem(), Form.TraceLayer3MenuItem(), Form.TraceQ921MenuItem(),
                            Form.TraceQ931MenuItem()};

  // Looks at all four ticks but only at the panel of this row's switch and the overall one;
  // ExpectOff compares all five panels.
  const auto ExpectOn = [&] {
    QCOMPARE(Checks(Form), OnChecks);
    QCOMPARE(Form.PanelText(Switch), OnText);
    QCOMPARE(Form.PanelText(4), QString("Tracing..."));
  };
  const auto ExpectOff = [&] {
    QCOMPARE(Checks(Form), QString("0000"));
    QCOMPARE(Panels(Form), StartPanels);
  };

  // Key and menu action are mixed on purpose: the key switches on what the action switches off,
  // and the other way round. Both must therefore work on one shared state, and the sequence ends
  // with everything off for the mnemonic to start from.
  QTest::keyClick(&Form, static_cast<Qt::Key>(Key));
  ExpectOn();
  Items[Switch]->trigger();
  ExpectOff();
  Items[Switch]->trigger();
  ExpectOn();
  QTest::keyClick(&Form, static_cast<Qt::Key>(Key));
  ExpectOff();

  // By its mnemonic in the open Trace menu.
  Form.TraceMenu()->popup(Form.mapToGlobal(QPoint(10, 10)));
  QVERIFY(QTest::qWaitForWindowExposed(Form.TraceMenu()));
  // The key goes to the menu, not to the form, since an open popup takes the keyboard. The menu
  // must be exposed first, and it closes by itself once the item has been chosen.
  QTest::keyClick(Form.TraceMenu(), static_cast<Qt::Key>(Mnemonic));
  QTRY_VERIFY(!Form.TraceMenu()->isVisible());
  ExpectOn();
}

// Ticks and panels must follow the options from the start, without a key press and before the
// window is shown.
void TestVelmarWindow::initialSwitchesFromOptions() {
  TVelmarOptions Options;
  Options.Switches.Layer3 = true;
  Options.Switches.Q931 = true;
  TWindow W(Options);
  QCOMPARE(Checks(*W.Form), QString("0101"));
  QCOMPARE(Panels(*W.Form), (QStringList{"Layer 2: OFF", "Layer 3: ON", "Q.921: OFF", "Q.931: ON", "Tracing..."}));
}

void TestVelmarWindow::menuBar() {
  TWindow W;
  const QList<QAction*> Top = W.Form->MainMenu()->actions();
  QCOMPARE(W.Form->MainMenu(), W.Form->menuBar());
  QCOMPARE(Top.size(), 3);
  QCOMPARE(Top[0]->text(), QString("&Datei"));
  QCOMPARE(Top[0]->menu(), W.Form->DateiMenu());
  QCOMPARE(Top[1]->text(), QString("&Trace"));
  QCOMPARE(Top[1]->menu(), W.Form->TraceMenu());
  // "&Info" is a command on the menu bar itself: no menu opens.
  QCOMPARE(Top[2], W.Form->InfoMenu());
  QCOMPARE(Top[2]->text(), QString("&Info"));
  QVERIFY(Top[2]->menu() == nullptr);
  QVERIFY(Top[2]->shortcut().isEmpty());
}

// Position counts separators as well, so adding or moving an item shifts the rows after it and
// changes the totals checked in menuItems.
void TestVelmarWindow::menuItems_data() {
  QTest::addColumn<int>("Menu");  // 0 Datei, 1 Trace
  QTest::addColumn<int>("Position");
  QTest::addColumn<QString>("Caption");  // empty: a separator
  QTest::addColumn<QKeySequence>("Shortcut");
  QTest::addColumn<bool>("Checkable");

  QTest::newRow("Trace löschen") << 0 << 0 << QString::fromUtf8("Trace &l\xC3\xB6schen")
                                 << QKeySequence(Qt::CTRL | Qt::Key_L) << false;
  QTest::newRow("Trace speichern") << 0 << 1 << "Trace &speichern" << QKeySequence(Qt::CTRL | Qt::Key_S) << false;
  QTest::newRow("Frames speichern") << 0 << 2 << "Frames speichern (pcapng)..." << QKeySequence() << false;
  QTest::newRow("Aufzeichnung öffnen") << 0 << 3
                                       << QString::fromUtf8(
                                              "Aufzeichnung \xC3\xB6"
                                              "&ffnen...")
                                       << QKeySequence(Qt::CTRL | Qt::Key_O) << false;
  // The literal is split after \xB6 because a hex escape takes in as many hex digits as follow:
  // the two letters f of "ffnet" would otherwise become part of the escape.
  QTest::newRow("Zuletzt geöffnet") << 0 << 4
                                    << QString::fromUtf8(
                                           "&Zuletzt ge\xC3\xB6"
                                           "ffnet")
                                    << QKeySequence() << false;
  QTest::newRow("BlankLine1") << 0 << 5 << QString() << QKeySequence() << false;
  QTest::newRow("Beenden") << 0 << 6 << "&Beenden" << QKeySequence(Qt::CTRL | Qt::Key_X) << false;
  QTest::newRow("Layer 2") << 1 << 0 << "L&ayer 2" << QKeySequence(Qt::Key_F2) << true;
  QTest::newRow("Layer 3") << 1 << 1 << "Lay&er 3" << QKeySequence(Qt::Key_F3) << true;
  QTest::newRow("BlankLine2") << 1 << 2 << QString() << QKeySequence() << false;
  QTest::newRow("Q.921") << 1 << 3 << "Q.921 Na&chrichten" << QKeySequence(Qt::Key_F4) << true;
  QTest::newRow("Q.931") << 1 << 4 << "Q.931 Nachrich&ten" << QKeySequence(Qt::Key_F5) << true;
  QTest::newRow("BlankLine3") << 1 << 5 << QString() << QKeySequence() << false;
  QTest::newRow("Neu darstellen") << 1 << 6 << "&Neu darstellen" << QKeySequence(Qt::CTRL | Qt::Key_R) << false;
  QTest::newRow("BlankLine4") << 1 << 7 << QString() << QKeySequence() << false;
  QTest::newRow("Suchen") << 1 << 8 << "&Suchen..." << QKeySequence(Qt::CTRL | Qt::Key_F) << false;
  QTest::newRow("Gehe zu Zeit") << 1 << 9 << "&Gehe zu Zeit..." << QKeySequence(Qt::CTRL | Qt::Key_G) << false;
  QTest::newRow("BlankLine5") << 1 << 10 << QString() << QKeySequence() << false;
  QTest::newRow("Details") << 1 << 11 << "&Details" << QKeySequence(Qt::Key_F6) << true;
  QTest::newRow("Gespräche") << 1 << 12 << QStringLiteral("Gesp&r\u00E4che...") << QKeySequence() << false;
}

void TestVelmarWindow::menuItems() {
  QFETCH(int, Menu);
  QFETCH(int, Position);
  QFETCH(QString, Caption);
  QFETCH(QKeySequence, Shortcut);
  QFETCH(bool, Checkable);
  TWindow W;
  const QList<QAction*> Items = (Menu == 0 ? W.Form->DateiMenu() : W.Form->TraceMenu())->actions();
  // 7 and 13 match positions 0 to 6 and 0 to 12 in the table. The count fails when an item is
  // added without a row, which the rows alone would not notice.
  QCOMPARE(Items.size(), Menu == 0 ? 7 : 13);
  const QAction* Item = Items[Position];
  // An empty caption marks a separator, which has no text, shortcut or tick worth comparing.
  if (Caption.isEmpty()) {
    QVERIFY(Item->isSeparator());
    return;
  }
  QVERIFY(!Item->isSeparator());
  QCOMPARE(Item->text(), Caption);
  QCOMPARE(Item->shortcut(), Shortcut);
  QCOMPARE(Item->isCheckable(), Checkable);
  // Holds for the switches and for "Details" too: nothing is ticked in a window opened with
  // default options.
  QVERIFY(!Item->isChecked());
}

void TestVelmarWindow::statusPanels() {
  TWindow W;
  TVelmarForm& Form = *W.Form;
  // The window starts maximized, so it has to go back to normal before the sizes set here can take
  // effect.
  Form.showNormal();
  Form.resize(900, 400);
  QVERIFY(QTest::qWaitForWindowExposed(&Form));
  QCOMPARE(Form.TraceStatusBar(), Form.statusBar());
  int Width = 0;
  for (int I = 0; I < 4; ++I) {
    const QLabel* Panel = Form.Panel(I);
    QCOMPARE(Panel->alignment(), Qt::AlignCenter);
    QVERIFY(Panel->width() >= 75);
    // The first panel sets the width that the other three must share.
    if (I == 0) Width = Panel->width();
    QCOMPARE(Panel->width(), Width);
    // Left to right, in panel order.
    if (I > 0) QVERIFY(Panel->x() > Form.Panel(I - 1)->x());
    // The longest text of each panel fits.
    for (const char* Text : {"Layer 2: OFF", "Layer 3: OFF", "Q.921: OFF", "Q.931: OFF"})
      QVERIFY(Panel->fontMetrics().horizontalAdvance(QString(Text)) <= Panel->contentsRect().width());
  }
  const QLabel* Last = Form.Panel(4);
  QCOMPARE(Last->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
  QVERIFY(Last->x() > Form.Panel(3)->x());
  // Panel 4 reaches to the right end of the bar (less the size grip), however wide.
  const int Slack = 40;
  QVERIFY(Last->geometry().right() >= Form.TraceStatusBar()->width() - Slack);
  Form.resize(1300, 400);
  // Retried because the layout may follow the resize only after further events.
  QTRY_VERIFY(Last->geometry().right() >= Form.TraceStatusBar()->width() - Slack);
  // In a window 900 wide the panel could not reach past 1000, so this proves that it grew with the
  // window.
  QVERIFY(Last->geometry().right() > 1000);
}

void TestVelmarWindow::clearKeepsSwitchesAndTracesOn() {
  TWindow W;
  TVelmarForm& Form = *W.Form;
  ShowActive(Form);
  QTest::keyClick(&Form, Qt::Key_F2);
  QTest::keyClick(&Form, Qt::Key_F3);
  QVERIFY(W.Deliver(0, Octets("02 01 01 00")));
  QVERIFY(W.Deliver(0, Octets("02 01 01 02")));
  // An RR frame carries nothing for layer 3, so two frames give two lines even with both switches
  // on.
  QCOMPARE(Form.TraceRichEdit()->LineCount(), size_t{2});
  // A save as RTF leaves its name and filter in the dialog.
  QTemporaryDir Dir;
  const QString Remembered = Dir.filePath("remembered.rtf");
  // The answer has to be queued before the save asks for it. The 2 is the filter index for RTF and
  // differs from the initial 1, so the later check can tell a kept filter from one that was reset.
  W.Prompts.Answers.push_back(TRecordingPrompts::Confirm(2, Remembered));
  QVERIFY(W.Save());
  QCOMPARE(Form.TraceSaveDialog().FileName, Remembered);

  QTest::keyClick(&Form, Qt::Key_L, Qt::ControlModifier);
  QCOMPARE(Form.TraceRichEdit()->LineCount(), size_t{0});
  QCOMPARE(Checks(Form), QString("1100"));
  QCOMPARE(Panels(Form), (QStringList{"Layer 2: ON", "Layer 3: ON", "Q.921: OFF", "Q.931: OFF", "Tracing..."}));
  QCOMPARE(Form.TraceSaveDialog().FileName, Remembered);
  QCOMPARE(Form.TraceSaveDialog().FilterIndex, 2);
  QVERIFY(W.Prompts.Messages.isEmpty());

  // Tracing goes on into the empty display: the next frame's line is first.
  QVERIFY(W.Deliver(1, Octets("02 01 01 04")));
  // The direction argument 1 appears as "<--", and 0 would appear as "-->". Date and time are
  // predictable because the tests use a fixed clock.
  QCOMPARE(W.Lines(), QStringList{"[03/01/24]     [12:34:56]     [  <--  Layer 2 ]     02 01 01 04 "});
  Form.TraceLoeschenMenuItem()->trigger();
  QCOMPARE(Form.TraceRichEdit()->LineCount(), size_t{0});
}

void TestVelmarWindow::infoText() {
  TWindow W;
  W.Form->InfoMenu()->trigger();
  QCOMPARE(W.Prompts.Messages.size(), 1);
  QCOMPARE(W.Prompts.Messages[0].Icon, QMessageBox::NoIcon);
  const QString Expected = QString::fromUtf8(
      "Orvendel Velmar (Build 11)\n"
      "AVM Version\n"
      "\n"
      "\n"
      "Bei Fragen oder Anregungen wenden Sie sich bitte an:\n" VELMAR_SUPPORT_EMAIL
      "\n"
      "\n"
      "Programm Updates finden Sie im Internet unter:\n" VELMAR_UPDATES_URL
      "\n"
      "\n"
      "\n"
      "Ein besonderer Dank geht an der Support von AVM!");
  QCOMPARE(W.Prompts.Messages[0].Text, Expected);
  const QStringList Lines = W.Prompts.Messages[0].Text.split('\n');
  QCOMPARE(Lines.size(), 12);
  // The numbers count lines from 1, as a reader would, hence the - 1 for the list index.
  for (const int Empty : {3, 4, 7, 10, 11}) QVERIFY2(Lines[Empty - 1].isEmpty(), qPrintable(QString::number(Empty)));
  QVERIFY(!Lines[5].isEmpty());
  QVERIFY(!Lines[8].isEmpty());
  QVERIFY(!Expected.contains('\r'));
  // The box changes nothing.
  QCOMPARE(Checks(*W.Form), QString("0000"));
  QCOMPARE(Panels(*W.Form), StartPanels);
}

void TestVelmarWindow::infoBoxIsPlainWithOkOnly() {
  // The real message box, without the test prompts.
  TWindow W({}, {}, TWindow::Real);
  W.Form->show();
  QString Title, Text;
  // Icon, Buttons and Format start with values that the box must not have, so the test fails if
  // the box never appears.
  QMessageBox::Icon Icon = QMessageBox::Critical;
  qsizetype Buttons = -1;
  Qt::TextFormat Format = Qt::RichText;
  // Must be set up before the trigger, since the modal box holds up trigger() until it is closed.
  // The handler copies what it needs while the box is open and then clicks OK to let the test go
  // on.
  WhenModal<QMessageBox>([&](QMessageBox* Box) {
    Title = Box->windowTitle();
    Text = Box->text();
    Icon = Box->icon();
    Buttons = Box->buttons().size();
    Format = Box->textFormat();
    Box->button(QMessageBox::Ok)->click();
  });
  W.Form->InfoMenu()->trigger();
  QCOMPARE(Title, QString("Velmar"));
  QCOMPARE(Icon, QMessageBox::NoIcon);
  QCOMPARE(Buttons, qsizetype{1});
  QCOMPARE(Format, Qt::PlainText);
  QCOMPARE(Text.split('\n').size(), 12);
  QVERIFY(Text.startsWith("Orvendel Velmar (Build 11)\nAVM Version\n\n\n"));
}

void TestVelmarWindow::exitClosesAndSwitchesTraceOff_data() {
  QTest::addColumn<bool>("ByShortcut");
  QTest::newRow("Ctrl+X") << true;
  QTest::newRow("Beenden") << false;
}

void TestVelmarWindow::exitClosesAndSwitchesTraceOff() {
  QFETCH(bool, ByShortcut);
  auto W = std::make_unique<TWindow>();
  ShowActive(*W->Form);
  // The driver is tracing although all four switches are off: the switches decide what is written,
  // not whether CAPI traces.
  QVERIFY(W->Capi->Model().TraceOn());
  if (ByShortcut)
    QTest::keyClick(W->Form.get(), Qt::Key_X, Qt::ControlModifier);
  else
    W->Form->BeendenMenuItem()->trigger();
  // Closing only hides the window here; the form object lives on until the reset below.
  QVERIFY(!W->Form->isVisible());
  QVERIFY(W->Prompts.Messages.isEmpty());
  // Closing ends the run; destroying the window sends the trace-off request.
  W->Source->Close();
  W->Form.reset();
  QVERIFY(!W->Capi->Model().TraceOn());
}

// With QuitAtEnd the window closes once it has reported that nothing more
// can arrive; without, it stays open and usable.
void TestVelmarWindow::registrationFailureReportedOnce_data() {
  QTest::addColumn<bool>("QuitAtEnd");
  QTest::newRow("window stays") << false;
  QTest::newRow("quit at end") << true;
}

void TestVelmarWindow::registrationFailureReportedOnce() {
  QFETCH(bool, QuitAtEnd);
  velmar::TraceDriverModel::Options Driver;
  // Makes the simulated driver turn down the registration, which must surface as code 0x1008 in
  // the report.
  Driver.RefuseRegister = true;
  TVelmarOptions Options;
  Options.QuitAtEnd = QuitAtEnd;
  TWindow W(Options, Driver);
  TVelmarForm& Form = *W.Form;
  if (QuitAtEnd)
    Form.show();  // it closes before it could become active
  else
    ShowActive(Form);
  QTRY_COMPARE(W.Prompts.Messages.size(), 1);
  const QString Text = W.Prompts.Messages[0].Text;
  QCOMPARE(W.Prompts.Messages[0].Icon, QMessageBox::Warning);
  QVERIFY2(Text.contains("nicht als CAPI-Anwendung anmelden"), qPrintable(Text));
  // The report has to name the CAPI, the code and its meaning, and point to replay as a way to
  // work without CAPI.
  QVERIFY2(Text.contains(QString::fromStdString(W.Capi->Name())), qPrintable(Text));
  QVERIFY2(Text.contains("0x1008"), qPrintable(Text));
  QVERIFY2(Text.contains(QString::fromStdString(velmar::CapiErrorText(velmar::CapiRegOSResourceErr))),
           qPrintable(Text));
  QVERIFY2(Text.contains("velmar --replay DATEI"), qPrintable(Text));
  // Leaves time for a second report to turn up and, with QuitAtEnd, for the window to close.
  QTest::qWait(100);
  QCOMPARE(W.Prompts.Messages.size(), 1);
  QCOMPARE(Form.isVisible(), !QuitAtEnd);
  if (QuitAtEnd) return;
  // The window stays usable.
  QTest::keyClick(&Form, Qt::Key_F2);
  QCOMPARE(Form.PanelText(0), QString("Layer 2: ON"));
  Form.InfoMenu()->trigger();
  // The second message is the Info text, which shows that commands still work after the failure.
  QCOMPARE(W.Prompts.Messages.size(), 2);
}

// Uses the same two rows, so the choice between a window that stays and one that closes is tested
// alike for each kind of failure.
void TestVelmarWindow::capiLostReportedOnceLinesKept_data() { registrationFailureReportedOnce_data(); }

void TestVelmarWindow::capiLostReportedOnceLinesKept() {
  QFETCH(bool, QuitAtEnd);
  TLostCapi Capi;
  TRecordingPrompts Prompts;
  TVelmarOptions Options;
  Options.QuitAtEnd = QuitAtEnd;
  // A fixed clock, so that the stamp on the line does not depend on the time of the run.
  Options.Clock = [] { return FixedTimeUsec; };
  Options.Prompts = &Prompts;
  Options.Switches.Layer2 = true;
  TVelmarForm Form(Capi, Options);
  // A line written before CAPI went away.
  Form.TraceCapiLayer2Message(nullptr, 0, Octets("02 01 01 00"));
  Form.show();
  QTRY_COMPARE(Prompts.Messages.size(), 1);
  const QString Text = Prompts.Messages[0].Text;
  QCOMPARE(Prompts.Messages[0].Icon, QMessageBox::Warning);
  QVERIFY2(Text.contains("Verbindung zu CAPI"), qPrintable(Text));
  QVERIFY2(Text.contains("test CAPI"), qPrintable(Text));
  QVERIFY2(Text.contains("0x1108"), qPrintable(Text));
  QVERIFY2(Text.contains("bleiben erhalten"), qPrintable(Text));
  QTest::qWait(100);
  QCOMPARE(Prompts.Messages.size(), 1);
  // The line written before the loss is still there, also in a window that has closed itself.
  QCOMPARE(Form.TraceRichEdit()->LineCount(), size_t{1});
  QCOMPARE(Form.isVisible(), !QuitAtEnd);
}

// The two fetch rows differ only in their code, which shows that any such error ends the trace and
// that the report carries the code received rather than a fixed one.
void TestVelmarWindow::capiBreakingMidTraceKeepsTheFramesBefore_data() {
  QTest::addColumn<int>("Fault");
  QTest::addColumn<unsigned>("Code");
  QTest::addColumn<QString>("Call");  // named in the report
  QTest::newRow("wait fails after 3 frames")
      << int(TBreakingCapi::WaitFails) << unsigned(velmar::CapiMsgOSResourceErr) << "CAPI_WAIT_FOR_SIGNAL";
  QTest::newRow("fetch fails after 3 frames, connection gone")
      << int(TBreakingCapi::FetchFails) << unsigned(velmar::CapiMsgOSResourceErr) << "CAPI_GET_MESSAGE";
  QTest::newRow("fetch fails after 3 frames, other error")
      << int(TBreakingCapi::FetchFails) << unsigned(velmar::CapiIllAppNr) << "CAPI_GET_MESSAGE";
}

void TestVelmarWindow::capiBreakingMidTraceKeepsTheFramesBefore() {
  QFETCH(int, Fault);
  QFETCH(unsigned, Code);
  QFETCH(QString, Call);
  // Six frames queued by the driver; CAPI breaks after the third is fetched.
  std::vector<velmar::CapturedFrame> Frames;
  for (int I = 0; I < 6; ++I) Frames.push_back({FixedTimeUsec + I, I % 2, Octets("02 01 01 00"), false});
  velmar::TraceDriverModel::Options Driver;
  Driver.Speed = 0;
  velmar::SimulatedCapi Sim(std::make_unique<velmar::test::VectorFrameSource>(Frames), Driver);
  TBreakingCapi Capi(Sim, TBreakingCapi::Fault(Fault), 3, Code);
  TRecordingPrompts Prompts;
  // The options are built in a lambda that is called on the spot, which keeps them local to the
  // constructor call. They hold a pointer to Prompts, so Prompts has to outlive the form.
  auto Form = std::make_unique<TVelmarForm>(Capi, [&] {
    TVelmarOptions Options;
    Options.Clock = [] { return FixedTimeUsec; };
    Options.Prompts = &Prompts;
    Options.Switches.Layer2 = true;
    return Options;
  }());
  Form->show();
  QTRY_COMPARE_WITH_TIMEOUT(Prompts.Messages.size(), 1, 10000);
  const QString Text = Prompts.Messages[0].Text;
  QCOMPARE(Prompts.Messages[0].Icon, QMessageBox::Warning);
  QVERIFY2(Text.contains("Verbindung zu CAPI (breaking CAPI)"), qPrintable(Text));
  QVERIFY2(Text.contains(Call), qPrintable(Text));
  QVERIFY2(Text.contains(QString::fromStdString(velmar::CapiErrorText(Code))), qPrintable(Text));
  QVERIFY(Form->TraceCapi()->SignalThreadEnded());  // no spinning on the broken CAPI

  // Every frame fetched before the break is shown, in order.
  const QStringList Expected = {"[03/01/24]     [12:34:56]     [  -->  Layer 2 ]     02 01 01 00 ",
                                "[03/01/24]     [12:34:56]     [  <--  Layer 2 ]     02 01 01 00 ",
                                "[03/01/24]     [12:34:56]     [  -->  Layer 2 ]     02 01 01 00 "};
  // Lines are read only after the view has no refresh outstanding.
  QTRY_VERIFY(!Form->TraceRichEdit()->RefreshPending());
  QStringList Lines;
  for (size_t I = 0; I < Form->TraceRichEdit()->LineCount(); ++I) Lines << Form->TraceRichEdit()->LineText(I);
  QCOMPARE(Lines, Expected);

  // Reported once; the window stays usable and saves what it shows.
  QTest::qWait(100);
  QCOMPARE(Prompts.Messages.size(), 1);
  QVERIFY(Form->isVisible());
  QTemporaryDir Dir;
  Prompts.Answers.push_back(TRecordingPrompts::Confirm(1, Dir.filePath("kept.log")));
  Form->TraceSpeichernMenuItem()->trigger();
  QTRY_VERIFY(!Form->SaveRunning());
  // The file has the shown lines, each ended by CR LF including the last, and nothing else. Filter
  // 1 is the plain text form.
  QCOMPARE(ReadAll(Dir.filePath("kept.log")), (Expected.join("\r\n") + "\r\n").toLatin1());
  QCOMPARE(Prompts.Messages.size(), 1);

  // Closing still releases.
  Form.reset();
  QCOMPARE(Capi.Releases.load(), 1);
}

void TestVelmarWindow::framesQueuedWhileTheWindowIsDestroyedReachNothing() {
  // A driver that never runs out of frames; its queue is kept small so
  // that it is full when the window goes.
  velmar::TraceDriverModel::Options Driver;
  Driver.Speed = 0;
  Driver.MaxQueued = 64;
  velmar::SimulatedCapi Sim(std::make_unique<TEndlessSource>(), Driver);
  TRecordingPrompts Prompts;
  // The router asks the clock for every frame it writes: a frame that
  // reached the router or the decoders while the window was being
  // destroyed is counted here.
  std::atomic<bool> Destroying{false};
  std::atomic<int> FramesWhileDestroying{0};
  TVelmarOptions Options;
  Options.Clock = [&] {
    if (Destroying.load()) ++FramesWhileDestroying;
    return FixedTimeUsec;
  };
  Options.Prompts = &Prompts;
  // All switches on, because a frame that no switch lets through writes no line, asks for no time
  // and would escape the count.
  Options.Switches = {true, true, true, true};
  auto Form = std::make_unique<TVelmarForm>(Sim, std::move(Options));
  Form->show();
  QTRY_VERIFY(Form->TraceRichEdit()->LineCount() > 100);  // frames flow
  // The event loop stands still while the driver fills its queue (the
  // driver refills it once it has drained to half).
  for (int I = 0; I < 2000 && Sim.Model().Queued() <= Driver.MaxQueued / 2; ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  QVERIFY(Sim.Model().Queued() > Driver.MaxQueued / 2);
  // And the signal thread's next forward waits in the message window: a
  // thread still on its way back from the last one would see the stop flag
  // first and end without fetching again, which proves nothing here.
  for (int I = 0; I < 2000 && !Form->TraceCapi()->MessageWindow().SentMessageWaits(); ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  QVERIFY(Form->TraceCapi()->MessageWindow().SentMessageWaits());
  const int64_t FetchedBefore = Sim.LastFetchedTimeUsec();

  // Set right before the reset, so that clock calls from the normal flow of frames are not counted
  // but those during destruction are.
  Destroying = true;
  Form.reset();
  // The queued indications were fetched on the way out (the trace-off
  // confirmation lies behind them), and none was delivered.
  QVERIFY(Sim.LastFetchedTimeUsec() > FetchedBefore);
  QCOMPARE(FramesWhileDestroying.load(), 0);
  QVERIFY(!Sim.Model().TraceOn());
  QVERIFY(Prompts.Messages.isEmpty());
}

void TestVelmarWindow::refusedTraceOnRequestReportedOnce_data() { registrationFailureReportedOnce_data(); }

void TestVelmarWindow::refusedTraceOnRequestReportedOnce() {
  QFETCH(bool, QuitAtEnd);
  TRefusingCapi Capi;
  TRecordingPrompts Prompts;
  TVelmarOptions Options;
  Options.Prompts = &Prompts;
  Options.QuitAtEnd = QuitAtEnd;
  Options.CapiOptions.WaitSlice = std::chrono::milliseconds(5);
  auto Form = std::make_unique<TVelmarForm>(Capi, std::move(Options));
  Form->show();
  // Registration itself succeeds, which sets this case apart from a failed registration: only the
  // trace-on request is refused, and the report has to say so.
  QVERIFY(Form->TraceCapi()->Registered());
  QTRY_COMPARE(Prompts.Messages.size(), 1);
  const QString Text = Prompts.Messages[0].Text;
  QCOMPARE(Prompts.Messages[0].Icon, QMessageBox::Warning);
  QVERIFY2(Text.contains("Verbindung zu CAPI (refusing CAPI)"), qPrintable(Text));
  QVERIFY2(Text.contains("trace-on request"), qPrintable(Text));
  QVERIFY2(Text.contains("0x1108"), qPrintable(Text));
  QTest::qWait(100);
  QCOMPARE(Prompts.Messages.size(), 1);
  QCOMPARE(Form->isVisible(), !QuitAtEnd);
  Form.reset();
  // A refused trace still leaves a registered application behind, and the form must release it
  // once.
  QCOMPARE(Capi.Releases.load(), 1);
}

// Supplies main() with a QApplication and runs the slots above. The .moc file has to be included
// after the class because its Q_OBJECT stands in a source file, not in a header.
QTEST_MAIN(TestVelmarWindow)
#include "tst_velmar_window.moc"
