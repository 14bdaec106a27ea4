// Frames through the simulated driver, the signal thread, the message window
// and the router into the window's display: the exact text, kind and colour
// of the lines, the cut of the layer-3 part, the order of the outputs, and
// that a switch that is off calls no decoder; frames held with all switches
// off and drawn anew, and the frames handed to consumers.
#include <QImage>
#include <QScrollBar>
#include <QSet>
#include <QTest>

#include "GuiTestSupport.h"
#include "TraceView.h"

using namespace guitest;

namespace {

// Turns frames written as hex strings into trace lines in a window built for that test, then
// compares the result with lines put together by the small builders below. The table-driven tests
// get switches, direction and frame from a data row; the others also press keys, redraw or
// register a consumer between frames. No window outlives its test or row, so nothing carries over
// from one to the next. Both heads spell out date and time, so the expected lines hold only while
// frames are stamped with one fixed time.
const QString Out = "[03/01/24]     [12:34:56]     [  -->  ";
const QString In = "[03/01/24]     [12:34:56]     [  <--  ";
// The four builders pad their labels to the same nine characters, "Layer 2 ]" like "Q.921   ]".
// With the 38 characters of the head and five blanks, the text of a line therefore starts at index
// 52.
QString L2(const QString& Arrow, const QString& Text) { return Arrow + "Layer 2 ]     " + Text; }
QString L3(const QString& Arrow, const QString& Text) { return Arrow + "Layer 3 ]     " + Text; }
QString Q921(const QString& Arrow, const QString& Text) { return Arrow + "Q.921   ]     " + Text; }
QString Q931(const QString& Arrow, const QString& Text) { return Arrow + "Q.931   ]     " + Text; }
// The four lines one decoded Q.921 frame leaves, in display order. For 02 01 the first octet gives
// SAPI 02 >> 2 = 0 and Command/Response bit 1, the second TEI 01 >> 1 = 0.
QStringList Q921Lines(const QString& Arrow, const QString& Name, int Sapi, int Cr, int Tei) {
  return {Q921(Arrow, Name), Q921(Arrow, ".... SAPI: " + QString::number(Sapi)),
          Q921(Arrow, ".... Command/Response: " + QString::number(Cr)),
          Q921(Arrow, ".... TEI: " + QString::number(Tei))};
}

const char* const DisconnectFrame = "00 01 00 00 08 01 05 45 08 02 80 90";

// Reads one character per switch in the order Layer 2, Layer 3, Q.921, Q.931, so "1010" turns on
// Layer 2 and Q.921. Any character but '1' means off, and the string must have at least four
// characters because it is indexed without a check.
TVelmarOptions WithSwitches(const QString& Switches) {
  TVelmarOptions Options;
  Options.Switches.Layer2 = Switches[0] == '1';
  Options.Switches.Layer3 = Switches[1] == '1';
  Options.Switches.Q921 = Switches[2] == '1';
  Options.Switches.Q931 = Switches[3] == '1';
  return Options;
}

// Writes the kind of each line as one digit, top to bottom: 0 Layer 2, 1 Layer 3, 2 Q.921, 3
// Q.931. This gives one character per line only while kinds stay below 10; the colour test relies
// on that when it uses a row number as index into the string.
QString Kinds(const TTraceView& View) {
  QString Digits;
  for (size_t I = 0; I < View.LineCount(); ++I) Digits += QString::number(View.LineKind(I));
  return Digits;
}

}  // namespace

// Qt Test runs the private slots and pairs a test with the slot of the same name plus "_data", so
// both must be renamed together. The test body then runs once per row of that table.
class TestVelmarRouter : public QObject {
  Q_OBJECT

 private slots:
  void frameLines_data();
  void frameLines();
  void anyNonZeroDirectionIsInbound_data();
  void anyNonZeroDirectionIsInbound();
  void decodersCalledOnlyUnderTheirSwitch_data();
  void decodersCalledOnlyUnderTheirSwitch();
  void switchChangeAppliesFromTheNextFrame();
  void linesArePaintedInTheirKindsColour();
  void redrawShowsTheFramesHeldWithTheSwitchesNow();
  void frameConsumersGetEveryFrame();
};

void TestVelmarRouter::frameLines_data() {
  QTest::addColumn<QString>("Switches");  // Layer 2, Layer 3, Q.921, Q.931
  QTest::addColumn<int>("Direction");
  QTest::addColumn<QString>("Frame");
  QTest::addColumn<QStringList>("Expected");
  QTest::addColumn<QString>("ExpectedKinds");

  // The frame has only four octets, so Layer 3 and Q.931 add nothing although they are on: one
  // Layer 2 line and four Q.921 lines give "02222".
  QTest::newRow("RR, all on: no layer-3 part")
      << "1111" << 0 << "02 01 01 00" << (QStringList{L2(Out, "02 01 01 00 ")} + Q921Lines(Out, "RR", 0, 1, 0))
      << "02222";
  // Output order differs from switch order: Layer 2, Q.921, Layer 3, Q.931. Hence the kinds 0,
  // 2222, 1, 333. The second octet of the pair 80 90 decides the cause text.
  QTest::newRow("I with DISCONNECT, all on: the fixed order")
      << "1111" << 1 << DisconnectFrame
      << (QStringList{L2(In, "00 01 00 00 08 01 05 45 08 02 80 90 ")} + Q921Lines(In, "I", 0, 0, 0) +
          QStringList{L3(In, "08 01 05 45 08 02 80 90 "), Q931(In, "DISCONNECT"), Q931(In, ".... Call reference: 5"),
                      Q931(In, ".... Cause: Normal call clearing")})
      << "022221333";
  QTest::newRow("only Layer 2 and Q.921")
      << "1010" << 0 << DisconnectFrame
      << (QStringList{L2(Out, "00 01 00 00 08 01 05 45 08 02 80 90 ")} + Q921Lines(Out, "I", 0, 0, 0)) << "02222";
  QTest::newRow("only Layer 3 and Q.931")
      << "0101" << 0 << DisconnectFrame
      << QStringList{L3(Out, "08 01 05 45 08 02 80 90 "), Q931(Out, "DISCONNECT"), Q931(Out, ".... Call reference: 5"),
                     Q931(Out, ".... Cause: Normal call clearing")}
      << "1333";
  // A frame that draws nothing must still be delivered successfully, since the test body checks
  // the result of Deliver before it compares lines.
  QTest::newRow("all off") << "0000" << 0 << DisconnectFrame << QStringList{} << "";
  QTest::newRow("empty frame: the line ends after the five blanks")
      << "1000" << 0 << "" << QStringList{L2(Out, "")} << "0";
  // With no octets to decode, neither decoder writes a line, not even a name or an empty field.
  QTest::newRow("empty frame, all on: only the Layer 2 line") << "1111" << 0 << "" << QStringList{L2(Out, "")} << "0";
  // Each octet is two upper-case hex digits with the leading zero kept, followed by a blank. The
  // last octet has that blank too, so expected hex texts must end in one.
  QTest::newRow("octets 00 0A FF") << "1000" << 0 << "00 0A FF" << QStringList{L2(Out, "00 0A FF ")} << "0";

  // The cut of the layer-3 part.
  QTest::newRow("six octets, octet 5 is 08: no layer-3 part")
      << "1111" << 0 << "00 01 00 00 08 01"
      << (QStringList{L2(Out, "00 01 00 00 08 01 ")} + Q921Lines(Out, "I", 0, 0, 0)) << "02222";
  // One octet more than the row before is enough: seven is the shortest length here that yields a
  // layer-3 part.
  QTest::newRow("seven octets, octet 5 is 08: octets 5 to 7")
      << "0100" << 0 << "00 01 00 00 08 01 02" << QStringList{L3(Out, "08 01 02 ")} << "1";
  // Octet 5 is tried before octet 4. The other order would give "08 08 01 02 03 " here.
  QTest::newRow("octets 4 and 5 both 08: from octet 5")
      << "0100" << 0 << "00 01 00 08 08 01 02 03" << QStringList{L3(Out, "08 01 02 03 ")} << "1";
  // Octet 5 is 01, so the cut falls back to octet 4. This is the layout of a frame with a
  // one-octet control field, here 03, where layer 3 starts one octet earlier.
  QTest::newRow("only octet 4 is 08: from octet 4")
      << "0100" << 0 << "00 01 03 08 01 02 03" << QStringList{L3(Out, "08 01 02 03 ")} << "1";
  QTest::newRow("08 in neither octet: no Layer 3 line, no Q.931 output")
      << "0101" << 0 << "00 01 00 00 09 01 02 03" << QStringList{} << "";

  // Decoded Q.931 output.
  QTest::newRow("SETUP with both numbers")
      << "0001" << 1 << "00 01 00 00 08 01 01 05 6C 04 01 80 31 32 70 03 81 33 34"
      << QStringList{Q931(In, "SETUP"), Q931(In, ".... Call reference: 1"), Q931(In, ".... Calling party number:12"),
                     Q931(In, ".... Called party number: 34")}
      << "3333";
  // Element 70 has length 04: the octet 81 is skipped as type and plan, and 33 34 35 are the
  // digits "345". Without a calling number its line is left out rather than shown empty.
  QTest::newRow("SETUP with only a called number")
      << "0001" << 0 << "00 01 00 00 08 01 01 05 70 04 81 33 34 35"
      << QStringList{Q931(Out, "SETUP"), Q931(Out, ".... Call reference: 1"),
                     Q931(Out, ".... Called party number: 345")}
      << "333";
  // Top bits are dropped twice: 81 is the call reference 1 with its flag set, and 8A is shown as
  // 0A.
  QTest::newRow("NOTIFY: description in hex") << "0001" << 1 << "00 01 00 00 08 01 81 6E 27 01 8A"
                                              << QStringList{Q931(In, "NOTIFY"), Q931(In, ".... Call reference: 1"),
                                                             Q931(In, ".... Notification description: 0A")}
                                              << "333";
  // The frame ends after the message type, and the cause line is left out while the other two
  // stay.
  QTest::newRow("DISCONNECT without a cause")
      << "0001" << 0 << "00 01 00 00 08 01 05 45"
      << QStringList{Q931(Out, "DISCONNECT"), Q931(Out, ".... Call reference: 5")} << "33";
  // The digits are 31 0A 32. A raw 0A would break the line in two, so the expected text holds a
  // backslash and "x0A" between "1" and "2"; the doubled backslash is only C++ spelling.
  QTest::newRow("a control octet in a number is shown escaped, in one line")
      << "0001" << 1 << "00 01 00 00 08 01 01 05 70 04 81 31 0A 32"
      << QStringList{Q931(In, "SETUP"), Q931(In, ".... Call reference: 1"),
                     Q931(In, ".... Called party number: 1\\x0A2")}
      << "333";
}

// Checks text and kinds first, then what the view returns per line. A failed QCOMPARE leaves the
// function, so the last loop runs only when the number of lines is known to match and its indexes
// are in range.
void TestVelmarRouter::frameLines() {
  QFETCH(QString, Switches);
  QFETCH(int, Direction);
  QFETCH(QString, Frame);
  QFETCH(QStringList, Expected);
  QFETCH(QString, ExpectedKinds);
  TWindow W(WithSwitches(Switches));
  QVERIFY(W.Deliver(Direction, Octets(Frame.toLatin1().constData())));
  QCOMPARE(W.Lines(), Expected);
  QCOMPARE(Kinds(*W.Form->TraceRichEdit()), ExpectedKinds);
  // The display shows them once its refresh has run.
  QTRY_VERIFY(!W.Form->TraceRichEdit()->RefreshPending());
  for (int I = 0; I < Expected.size(); ++I) QCOMPARE(W.Form->TraceRichEdit()->LineText(size_t(I)), Expected[I]);
}

void TestVelmarRouter::anyNonZeroDirectionIsInbound_data() {
  QTest::addColumn<int>("Direction");
  QTest::addColumn<QString>("Arrow");
  QTest::newRow("0") << 0 << " --> ";
  QTest::newRow("1") << 1 << " <-- ";
  QTest::newRow("2") << 2 << " <-- ";
  QTest::newRow("-1") << -1 << " <-- ";
}

// Calls the router's handler directly instead of going through the driver, so the raw direction
// value reaches it unchanged.
void TestVelmarRouter::anyNonZeroDirectionIsInbound() {
  QFETCH(int, Direction);
  QFETCH(QString, Arrow);
  TWindow W(WithSwitches("1010"));
  // The router as TraceCapi calls it.
  W.Form->TraceCapiLayer2Message(W.Form->TraceCapi(), Direction, Octets("02 01 01 00"));
  const QStringList Lines = W.Lines();
  // Layer 2 gives one line and Q.921 four. The count also keeps the loop below from passing on an
  // empty list.
  QCOMPARE(Lines.size(), 5);
  // The head has 30 characters before its third bracket, so index 32 with length 5 covers the
  // arrow and one blank on each side.
  for (const QString& Line : Lines) QCOMPARE(Line.mid(32, 5), Arrow);
}

void TestVelmarRouter::decodersCalledOnlyUnderTheirSwitch_data() {
  QTest::addColumn<QString>("Switches");
  QTest::addColumn<bool>("Q921Decoded");
  QTest::addColumn<bool>("Q931Decoded");
  QTest::newRow("all off") << "0000" << false << false;
  QTest::newRow("hex dumps only") << "1100" << false << false;
  QTest::newRow("Q.921 only") << "0010" << true << false;
  QTest::newRow("Q.931 only") << "0001" << false << true;
  QTest::newRow("all on") << "1111" << true << true;
}

// Judges by the kinds of the lines left behind, using a frame that gives output from both
// decoders. The local Kinds hides the function of that name, so the call needs the leading "::".
void TestVelmarRouter::decodersCalledOnlyUnderTheirSwitch() {
  QFETCH(QString, Switches);
  QFETCH(bool, Q921Decoded);
  QFETCH(bool, Q931Decoded);
  TWindow W(WithSwitches(Switches));
  QVERIFY(W.Deliver(0, Octets(DisconnectFrame)));
  // A decoder that ran leaves its lines.
  const QString Kinds = ::Kinds(*W.Form->TraceRichEdit());
  QCOMPARE(Kinds.contains('2'), Q921Decoded);
  QCOMPARE(Kinds.contains('3'), Q931Decoded);
}

// Starts with all switches off. Frame 1 draws nothing; F2 turns Layer 2 on for frame 2; F3 adds
// Layer 3, so frame 3 gives two lines; F2 again leaves only Layer 3 for frame 4. That makes four
// lines, and earlier ones stay as they were.
void TestVelmarRouter::switchChangeAppliesFromTheNextFrame() {
  TWindow W;
  W.Form->show();
  // The keys act as shortcuts, which Qt delivers to the active window, so the test waits for that
  // before the first click.
  QVERIFY(QTest::qWaitForWindowActive(W.Form.get()));
  QVERIFY(W.Deliver(0, Octets("02 01 01 00")));
  QTest::keyClick(W.Form.get(), Qt::Key_F2);
  QVERIFY(W.Deliver(0, Octets("02 01 01 02")));
  QTest::keyClick(W.Form.get(), Qt::Key_F3);
  QVERIFY(W.Deliver(1, Octets("00 01 00 00 08 01 02")));
  QTest::keyClick(W.Form.get(), Qt::Key_F2);
  QVERIFY(W.Deliver(0, Octets("00 01 00 00 08 01 03")));
  QCOMPARE(W.Lines(), (QStringList{L2(Out, "02 01 01 02 "), L2(In, "00 01 00 00 08 01 02 "), L3(In, "08 01 02 "),
                                   L3(Out, "08 01 03 ")}));
}

// Grabs the viewport and collects the non-white colours in each row's band of pixels. Each band
// must hold exactly the colour of its kind, so a row that is blank or cut off fails as well as one
// in a wrong colour. The window must be tall enough for all nine rows.
void TestVelmarRouter::linesArePaintedInTheirKindsColour() {
  TWindow W(WithSwitches("1111"));
  TVelmarForm& Form = *W.Form;
  Form.showNormal();
  Form.resize(1100, 500);
  QVERIFY(QTest::qWaitForWindowExposed(&Form));
  TTraceView* View = Form.TraceRichEdit();
  // Without antialiasing every painted pixel of a glyph is the pen's colour.
  QFont Font = View->font();
  Font.setStyleStrategy(QFont::NoAntialias);
  View->setFont(Font);
  QVERIFY(W.Deliver(1, Octets(DisconnectFrame)));
  // Brings the view up to date at once, so that the grab does not depend on a pending refresh.
  View->Refresh();
  QCOMPARE(View->verticalScrollBar()->value(), 0);

  const QImage Picture = View->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Indexed by line kind: Layer 2 black, Layer 3 green, Q.921 blue, Q.931 red.
  const QList<QColor> Colours = {QColor(0, 0, 0), QColor(0, 128, 0), QColor(0, 0, 128), QColor(255, 0, 0)};
  const QString Expected = "022221333";
  QCOMPARE(Kinds(*Form.TraceRichEdit()), Expected);
  const int Height = View->LineHeight();
  const int Rows = static_cast<int>(Expected.size());
  for (int Row = 0; Row < Rows; ++Row) {
    QSet<QRgb> Seen;
    for (int Y = Row * Height; Y < (Row + 1) * Height && Y < Picture.height(); ++Y)
      for (int X = 0; X < Picture.width(); ++X)
        if (Picture.pixel(X, Y) != qRgb(255, 255, 255)) Seen.insert(Picture.pixel(X, Y));
    const QRgb Want = Colours[Expected[Row].digitValue()].rgb();
    QVERIFY2(Seen == QSet<QRgb>{Want}, qPrintable(QString("row %1: %2 colours").arg(Row).arg(Seen.size())));
  }
  // Below the last line nothing is painted.
  for (int X = 0; X < Picture.width(); ++X) QCOMPARE(Picture.pixel(X, Rows * Height + 1), qRgb(255, 255, 255));
}

// Takes the expected lines from a second window that had the switches on from the start, then
// requires a late redraw to give the same result. Since frames are held whatever the switches say,
// nothing is lost while all are off.
void TestVelmarRouter::redrawShowsTheFramesHeldWithTheSwitchesNow() {
  const QList<QPair<int, const char*>> Frames = {
      {0, "02 01 01 00"}, {1, DisconnectFrame}, {0, "00 01 00 00 08 01 05 45"}, {1, "fc ff 03 0f 12 34 01 ff"}};
  // The lines of these frames as a window tracing Layer 2 and Q.931 writes them.
  TWindow Reference(WithSwitches("1001"));
  for (const auto& [Direction, Hex] : Frames) QVERIFY(Reference.Deliver(Direction, Octets(Hex)));
  const QStringList Expected = Reference.Lines();
  // Guards against a comparison without decoded lines: Layer 2 alone would give four. By the cut
  // rules above the frames give 1 + 4 + 3 + 1 = 9.
  QVERIFY(Expected.size() > int(Frames.size()));

  // All four off: the frames are held, drawing nothing; a redraw with the
  // switches still off changes nothing.
  TWindow W;
  W.Form->show();
  QVERIFY(QTest::qWaitForWindowActive(W.Form.get()));
  for (const auto& [Direction, Hex] : Frames) QVERIFY(W.Deliver(Direction, Octets(Hex)));
  // Shows that the frames are there although no line is; the empty list after the redraw would
  // prove nothing if they had been dropped.
  QCOMPARE(W.Form->Frames().FrameCount(), size_t(Frames.size()));
  W.Form->NeuDarstellenMenuItem()->trigger();
  QCOMPARE(W.Lines(), QStringList{});

  // Switching on changes no earlier frame's lines; the redraw does.
  QTest::keyClick(W.Form.get(), Qt::Key_F2);
  QTest::keyClick(W.Form.get(), Qt::Key_F5);
  QCOMPARE(W.Lines(), QStringList{});
  // The redraw is run once from its menu item and here by its shortcut, so both ways in are
  // covered.
  QTest::keyClick(W.Form.get(), Qt::Key_R, Qt::ControlModifier);
  QCOMPARE(W.Lines(), Expected);
  // Frames after the redraw get the switches they arrive with.
  QTest::keyClick(W.Form.get(), Qt::Key_F5);
  QVERIFY(W.Deliver(0, Octets("02 01 01 02")));
  QCOMPARE(W.Lines(), Expected + QStringList{L2(Out, "02 01 01 02 ")});
}

void TestVelmarRouter::frameConsumersGetEveryFrame() {
  // Keeps its own copy of the octets of each frame, so later comparisons do not depend on what the
  // frame's Octets member refers to once OnFrame has returned.
  struct TRecorder : velmar::FrameConsumer {
    std::vector<velmar::TraceFrame> Frames;
    std::vector<velmar::ByteString> Octets;
    int Ends = 0;
    void OnFrame(const velmar::TraceFrame& Frame) override {
      Frames.push_back(Frame);
      Octets.emplace_back(Frame.Octets);
    }
    void OnEnd() override { ++Ends; }
  } Recorder;
  {
    // The recorder is declared outside this block, so it outlives the window, which still calls
    // OnEnd while it is being destroyed. The form gets a plain pointer to a local object and must
    // not delete it.
    TWindow W(WithSwitches("1000"));
    W.Form->AddFrameConsumer(&Recorder);
    W.Form->AddFrameConsumer(&Recorder);  // once is enough
    QVERIFY(W.Deliver(0, Octets("02 01 01 00")));
    QTest::keyClick(W.Form.get(), Qt::Key_F2);  // off: the frame still comes
    QVERIFY(W.Deliver(1, Octets(DisconnectFrame)));
    // Two, not four: registering the same consumer again adds no second delivery.
    QCOMPARE(Recorder.Frames.size(), size_t{2});
    // Numbers start at 1, while the store is indexed from 0, so Frame(1) below is the frame with
    // number 2.
    QCOMPARE(Recorder.Frames[0].Number, uint64_t{1});
    QCOMPARE(Recorder.Frames[1].Number, uint64_t{2});
    QCOMPARE(Recorder.Frames[1].MessageDirection, 1);
    QCOMPARE(Recorder.Frames[1].TimeUsec, FixedTimeUsec);
    QCOMPARE(Recorder.Octets[1], Octets(DisconnectFrame));
    // The store holds the same frames.
    QCOMPARE(W.Form->Frames().Frame(1).Frame.Number, uint64_t{2});
    QCOMPARE(velmar::ByteString(W.Form->Frames().Frame(1).Frame.Octets), Octets(DisconnectFrame));
    QCOMPARE(Recorder.Ends, 0);
  }
  // One call despite the double registration, and none before the window was gone.
  QCOMPARE(Recorder.Ends, 1);  // the window closed: no frame follows
}

// Supplies main() with a QApplication and runs the class. The .moc include is needed because a
// class with Q_OBJECT is defined in this .cpp; without it the meta-object code would be missing at
// link time.
QTEST_MAIN(TestVelmarRouter)
#include "tst_velmar_router.moc"
