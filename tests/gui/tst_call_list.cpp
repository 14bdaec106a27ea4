// The call list of Trace > Gespräche: the calls of the bundled sample
// replayed into the window (the list opened before the replay and after
// it), sorting, rows copied as CSV, a double-click showing the call's first
// line in the trace, the flow diagram with and without the layer-2 frames,
// and rows that grow live as frames arrive.
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>

#include "CallWindow.h"
#include "GuiTestSupport.h"
#include "TraceView.h"
#include "testing/SampleTraffic.h"

using namespace guitest;

namespace {

const QString SamplePath = QStringLiteral(VELMAR_SOURCE_DIR "/samples/euro-isdn-session.pcap");

// The sample's four calls as the list shows them (TZ=UTC), by start.
const QList<QStringList> SampleRows = {
    {"2026-03-02 08:14:34.200", "kommend", "64", "39", "301234567", "72845", "2026-03-02 08:14:41.851",
     "2026-03-02 08:15:43.144", "61.142", "CONNECT", "16 Normal call clearing", "Netz", "9"},
    {"2026-03-02 08:16:11.400", "gehend", "64", "1", "72845", "0891234567", "2026-03-02 08:16:20.857",
     "2026-03-02 08:17:45.595", "84.648", "CONNECT", "16 Normal call clearing", QString::fromUtf8("Endger\xC3\xA4t"),
     "10"},
    {"2026-03-02 08:18:15.000", "gehend", "64", "2", "72845", "0301234567", "", "2026-03-02 08:18:19.911", "",
     "CALL PROCEEDING", "17 User busy", "Netz", "5"},
    {"2026-03-02 08:18:31.500", "kommend", "127", "40", "", "72845", "", "2026-03-02 08:18:38.031", "", "ALERTING",
     "26 Non-selected user clearing", "Netz", "4"},
};

// Reads through the sorted proxy, so Row counts rows as displayed, not calls as they arrived.
// Cells come out in the model's column order, which is the order each SampleRows entry must keep.
QStringList Row(const TCallWindow& W, int Row) {
  QStringList Cells;
  for (int C = 0; C < TCallListModel::ColumnCount; ++C) Cells << W.Sorted->index(Row, C).data().toString();
  return Cells;
}

// Call references differ between the sample's four calls, so this one column, read top to bottom,
// tells the whole sort order.
QStringList CallReferences(const TCallWindow& W) {
  QStringList Out;
  for (int R = 0; R < W.Sorted->rowCount(); ++R)
    Out << W.Sorted->index(R, TCallListModel::CallReference).data().toString();
  return Out;
}

// The replayed sample with the call list open, every row shown.
struct TSampleCalls {
  // OpenFirst decides whether the list sees the calls arrive or has to pick up a finished replay.
  // Both ways must end in the same rows.
  explicit TSampleCalls(bool OpenFirst) : Replay(SamplePath) {
    if (OpenFirst) Open();
    // qWaitFor keeps the event loop running while the replay plays. A timeout ends the whole test
    // program through qFatal, since a failed QVERIFY would only return from this constructor and
    // let the test go on.
    if (!QTest::qWaitFor([&] { return Replay.Form->ReplayEnded(); }, 20000)) qFatal("the replay did not end");
    if (!OpenFirst) Open();
    // Done on both paths, so a test can read the rows right after construction without polling for
    // them.
    List->CatchUp();
  }
  void Open() {
    Replay.Form->GespraecheMenuItem()->trigger();
    List = Replay.Form->CallList();
    if (List == nullptr) qFatal("no call list");
  }
  // Row is a row of the current sort order. ClearAndSelect replaces an earlier selection, and Rows
  // widens the one index to its full row.
  void Select(int Row) {
    List->List->selectionModel()->setCurrentIndex(List->Sorted->index(Row, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  TReplay Replay;
  // Null until Open has run. The window is fetched from Replay.Form and not deleted here.
  TCallWindow* List = nullptr;
};

}  // namespace

// Qt Test runs each private slot as a test, and each builds its own window, so sorting or
// selecting in one doesn't reach the next.
class TestCallList : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test pairs this with the slot of the same name without _data and runs that slot once per
  // row.
  void listsTheCallsOfAReplay_data();
  void listsTheCallsOfAReplay();
  void sortsByAnyColumn();
  void copiesTheSelectedRowsAsCsv();
  void doubleClickShowsTheFirstLineOfTheCall();
  void flowOfTheSelectedCall();
  void rowsGrowLive();
};

void TestCallList::listsTheCallsOfAReplay_data() {
  QTest::addColumn<bool>("OpenFirst");
  QTest::newRow("opened before the replay") << true;
  QTest::newRow("opened after it") << false;
}

void TestCallList::listsTheCallsOfAReplay() {
  QFETCH(bool, OpenFirst);
  TSampleCalls S(OpenFirst);
  QVERIFY(S.List->isVisible());
  // The literal is split because a hex escape takes in as many hex digits as follow: unsplit, the
  // c of "che" would become part of \xA4.
  QCOMPARE(S.List->windowTitle(), QString::fromUtf8("Gespr\xC3\xA4"
                                                    "che"));
  // The count is checked first because the loop below walks only the expected rows and wouldn't
  // notice an extra one.
  QCOMPARE(S.List->Sorted->rowCount(), int(SampleRows.size()));
  for (int R = 0; R < SampleRows.size(); ++R) QCOMPARE(Row(*S.List, R), SampleRows[R]);
  QCOMPARE(S.List->Sorted->headerData(TCallListModel::Direction, Qt::Horizontal).toString(), QString("Richtung"));
  // Opening it again shows the same window.
  S.Replay.Form->GespraecheMenuItem()->trigger();
  // Compares pointers: the second trigger must give back the existing window, not an equal new
  // one.
  QCOMPARE(S.Replay.Form->CallList(), S.List);
  QCOMPARE(S.List->Sorted->rowCount(), int(SampleRows.size()));
}

void TestCallList::sortsByAnyColumn() {
  TSampleCalls S(true);
  QTableView* List = S.List->List;
  // Nothing has been sorted yet, so this is the order the list opens with: by start, ascending.
  QCOMPARE(CallReferences(*S.List), (QStringList{"39", "1", "2", "40"}));
  List->sortByColumn(TCallListModel::Start, Qt::DescendingOrder);
  QCOMPARE(CallReferences(*S.List), (QStringList{"40", "2", "1", "39"}));
  List->sortByColumn(TCallListModel::Duration, Qt::DescendingOrder);  // by the value, not the text
  // Only calls 1 (84.648) and 39 (61.142) were answered. The other two have no duration and tie,
  // so their order is left open.
  QCOMPARE(CallReferences(*S.List).mid(0, 2), (QStringList{"1", "39"}));
  List->sortByColumn(TCallListModel::Tei, Qt::DescendingOrder);
  // 127 is the highest TEI, though as text "64" would come before it in descending order. The
  // other three calls share TEI 64, so only the first row is certain.
  QCOMPARE(CallReferences(*S.List).first(), QString("40"));
  List->sortByColumn(TCallListModel::CallReference, Qt::AscendingOrder);  // numerically
  QCOMPARE(CallReferences(*S.List), (QStringList{"1", "2", "39", "40"}));
  // A click on a column's header sorts by it.
  QVERIFY(QTest::qWaitForWindowExposed(S.List));
  const int X = List->horizontalHeader()->sectionViewportPosition(TCallListModel::Messages) + 5;
  QTest::mouseClick(List->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(X, 5));
  QCOMPARE(List->horizontalHeader()->sortIndicatorSection(), int(TCallListModel::Messages));
  const QString First = S.List->Sorted->index(0, TCallListModel::Messages).data().toString();
  // Either direction is accepted for the click. The counts are 9, 10, 5 and 4, so a numeric sort
  // puts 4 or 10 on top, while a descending text sort would put 9 there.
  QVERIFY2(First == "4" || First == "10", qPrintable(First));
}

void TestCallList::copiesTheSelectedRowsAsCsv() {
  TSampleCalls S(true);
  QTableView* List = S.List->List;
  List->sortByColumn(TCallListModel::Start, Qt::DescendingOrder);
  // Select without Clear adds to the selection, so the second call below keeps this row. Sorted by
  // descending start, the rows are calls 40, 2, 1 and 39, hence indexes 0 and 2.
  List->selectionModel()->select(S.List->Sorted->index(0, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);  // call 40
  List->selectionModel()->select(S.List->Sorted->index(2, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);  // call 1
  // Call 1 comes before call 40 although the list shows and selects them the other way round: the
  // CSV runs by start. It also has its own wording, with ISO times, in/out and user/network, the
  // cause split into number and text, and CRLF line ends. Missing values stay as empty fields, as
  // in "40,,72845,,,ALERTING".
  const QString Expected =
      "start,end,direction,tei,call_reference,calling,called,answered,duration,state,cause,cause_text,cleared_by,"
      "frames\r\n"
      "2026-03-02T08:16:11.400+00:00,2026-03-02T08:17:45.595+00:00,out,64,1,72845,0891234567,"
      "2026-03-02T08:16:20.857+00:00,84.648,CONNECT,16,Normal call clearing,user,10\r\n"
      "2026-03-02T08:18:31.500+00:00,2026-03-02T08:18:38.031+00:00,in,127,40,,72845,,,ALERTING,26,"
      "Non-selected user clearing,network,4\r\n";
  QCOMPARE(S.List->SelectedCsv(), Expected);
  // Emptied first so that the text found below can only come from the key press.
  QApplication::clipboard()->clear();
  // A shortcut reaches its action only in the active window, so the window is activated and the
  // table focused before Ctrl+C.
  S.List->activateWindow();
  List->setFocus();
  QTest::keyClick(List, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QApplication::clipboard()->text(), Expected);
  // Nothing selected: the clipboard is left alone.
  List->clearSelection();
  S.List->CopyAction->trigger();
  QCOMPARE(QApplication::clipboard()->text(), Expected);
}

void TestCallList::doubleClickShowsTheFirstLineOfTheCall() {
  TSampleCalls S(true);
  QTableView* List = S.List->List;
  QVERIFY(QTest::qWaitForWindowExposed(S.List));
  TTraceView& Trace = *S.Replay.Form->TraceRichEdit();
  // The list keeps its opening order here, so Row also indexes SampleRows.
  for (int Row = 0; Row < 4; ++Row) {
    const QModelIndex Cell = S.List->Sorted->index(Row, TCallListModel::Called);
    // The click goes to viewport coordinates, so the cell has to be scrolled into sight before its
    // rectangle is taken.
    List->scrollTo(Cell);
    const QPoint At = List->visualRect(Cell).center();
    // An item view reports a double-click only on the item that was pressed before it, so a plain
    // click goes first.
    QTest::mouseClick(List->viewport(), Qt::LeftButton, {}, At);
    QTest::mouseDClick(List->viewport(), Qt::LeftButton, {}, At);
    size_t Line = 0;
    QVERIFY(Trace.CurrentLine(Line));
    // The first line of a frame (all four switches: its Layer 2 line), and
    // that frame's Q.931 lines are the call's SETUP.
    const velmar::FrameStore& Store = Trace.Store();
    const size_t Frame = Store.FrameOfLine(Line);
    QCOMPARE(Store.Frame(Frame).FirstLine, Line);
    QVERIFY2(Trace.LineText(Line).contains("Layer 2 ]"), qPrintable(Trace.LineText(Line)));
    QStringList Q931;
    // Collects the frame's Q.931 lines, each cut to the text after its last "]     ".
    for (size_t L = Line; L < Line + Store.Frame(Frame).LineCount; ++L)
      if (Trace.LineText(L).contains("Q.931")) Q931 << Trace.LineText(L).section("]     ", -1);
    // value() gives an empty string when the line is absent, so a frame without Q.931 lines fails
    // the comparison instead of reading past the list.
    QCOMPARE(Q931.value(0), QString("SETUP"));
    // SETUP alone would fit any of the four calls; the call reference, column 3, ties the frame to
    // the row that was clicked.
    QCOMPARE(Q931.value(1), ".... Call reference: " + SampleRows[Row][3]);
  }
}

void TestCallList::flowOfTheSelectedCall() {
  TSampleCalls S(true);
  QVERIFY(S.List->Flow->Rows().empty());
  S.Select(0);  // the incoming call answered here
  TCallFlowView& Flow = *S.List->Flow;
  // Nine names, matching the 9 in the last column of this call's sample row.
  const QStringList Names = {"SETUP",  "ALERTING",   "CONNECT", "CONNECT ACKNOWLEDGE", "NOTIFY",
                             "NOTIFY", "DISCONNECT", "RELEASE", "RELEASE COMPLETE"};
  // True where the network sent the message. The call comes in, so SETUP is the network's, and
  // ALERTING and CONNECT are the terminal's answers.
  const QList<bool> FromNetwork = {true, false, false, true, true, true, true, false, true};
  QCOMPARE(Flow.Rows().size(), size_t(Names.size()));
  for (size_t I = 0; I < Flow.Rows().size(); ++I) {
    QCOMPARE(QString::fromStdString(Flow.Rows()[I].Name), Names[int(I)]);
    QCOMPARE(Flow.Rows()[I].FromNetwork, FromNetwork[int(I)]);
    QVERIFY(!Flow.Rows()[I].Layer2);
  }
  QCOMPARE(Flow.Label(0), QString::fromUtf8("SETUP  301234567 \xE2\x86\x92 72845"));
  QCOMPARE(Flow.TimeText(0), QString("08:14:34.200  +0.000"));
  // The second time counts from the call's first message: 41.851 - 34.200 = 7.651 seconds.
  QCOMPARE(Flow.TimeText(2), QString("08:14:41.851  +7.651"));
  QCOMPARE(Flow.Label(6), QString("DISCONNECT  Cause 16: Normal call clearing"));
  QVERIFY(Flow.ArrowY(1) > Flow.ArrowY(0));
  QVERIFY(Flow.height() > Flow.ArrowY(8));
  // grab() renders the widget into a pixmap, which runs its painting code without a visible
  // window.
  QVERIFY(!Flow.grab().isNull());  // painted

  // With the layer-2 frames: the same messages with the link's RR frames
  // (acknowledgements and keep-alive polls) between them, in arrival order.
  S.List->Layer2Frames->setChecked(true);
  QStringList Messages;
  int Rr = 0;
  uint64_t Previous = 0;
  for (const velmar::TFlowRow& R : Flow.Rows()) {
    // Strictly rising numbers prove both the arrival order and that no frame is listed twice.
    // Starting from 0 works because frame numbers begin at 1.
    QVERIFY(R.FrameNumber > Previous);
    Previous = R.FrameNumber;
    if (R.Layer2) {
      QCOMPARE(QString::fromStdString(R.Name), QString("RR"));
      // The rows added must belong to the selected call's own link, TEI 64, and not to the
      // sample's call on TEI 127.
      QCOMPARE(int(R.Tei), 64);
      ++Rr;
    } else {
      Messages << QString::fromStdString(R.Name);
    }
  }
  // With the RR rows taken out, the messages must be the same as before the box was checked.
  QCOMPARE(Messages, Names);
  QVERIFY2(Rr >= 5, qPrintable(QString::number(Rr)));
  QVERIFY(!Flow.grab().isNull());

  // Another call selected: its own flow.
  S.Select(2);
  // The layer-2 box is still checked, so this also shows that no link frame is listed ahead of the
  // call's SETUP.
  QCOMPARE(Flow.Rows().front().Name, std::string("SETUP"));
  QCOMPARE(Flow.Label(0), QString::fromUtf8("SETUP  72845 \xE2\x86\x92 0301234567"));
}

void TestCallList::rowsGrowLive() {
  using namespace velmar::sample;
  TVelmarOptions Options;
  Options.Switches.Q931 = true;
  TWindow W(Options);
  W.Form->GespraecheMenuItem()->trigger();
  TCallWindow& List = *W.Form->CallList();
  QCOMPARE(List.Sorted->rowCount(), 0);
  // The three frames of this test share TEI 64 and call reference 5, which is what joins them into
  // one row. Their sequence numbers run on as in a real link: 0/0, 0/1, then 1/1.
  QVERIFY(W.Deliver(0, IFrame(Side::User, 64, 0, 0,
                              Message(5, true, Setup, {Calling(0x01, std::nullopt, "72845"), Called(0x01, "110")}))));
  // The QTRY macros keep the event loop running and retry, since the row may appear only after
  // Deliver has returned.
  QTRY_COMPARE(List.Sorted->rowCount(), 1);
  QCOMPARE(List.Sorted->index(0, TCallListModel::State).data().toString(), QString("SETUP"));
  QCOMPARE(List.Sorted->index(0, TCallListModel::Direction).data().toString(), QString("gehend"));
  // Selected while the call has a single message, so that the diagram has to grow later without a
  // new selection.
  List.List->selectionModel()->setCurrentIndex(List.Sorted->index(0, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QCOMPARE(List.Flow->Rows().size(), size_t(1));

  QVERIFY(W.Deliver(1, IFrame(Side::Network, 64, 0, 1, Message(5, false, Connect, {}))));
  QTRY_COMPARE(List.Sorted->index(0, TCallListModel::State).data().toString(), QString("CONNECT"));
  QVERIFY(!List.Sorted->index(0, TCallListModel::Answered).data().toString().isEmpty());
  QTRY_COMPARE(List.Flow->Rows().size(), size_t(2));  // the selected call's diagram follows
  // CONNECT answers the call but doesn't end it, so End stays empty until the call is cleared.
  QVERIFY(List.Sorted->index(0, TCallListModel::End).data().toString().isEmpty());

  QVERIFY(W.Deliver(0, IFrame(Side::User, 64, 1, 1, Message(5, true, Disconnect, {Cause(LocationUser, 16)}))));
  QTRY_COMPARE(List.Sorted->index(0, TCallListModel::ClearedBy).data().toString(),
               QString::fromUtf8("Endger\xC3\xA4t"));
  // An answered call shows a duration even when it is zero; one never answered leaves the cell
  // empty, as call 2 of the sample does.
  QCOMPARE(List.Sorted->index(0, TCallListModel::Duration).data().toString(), QString("0.000"));
  QCOMPARE(List.Sorted->index(0, TCallListModel::Messages).data().toString(), QString("3"));
  // A double-click shows the SETUP's first line.
  W.Form->TraceRichEdit()->Refresh();
  QVERIFY(W.Form->ShowFrameInTrace(1));
  // Only three frames were delivered, so number 99 isn't found and the call reports false.
  QVERIFY(!W.Form->ShowFrameInTrace(99));
}

// Supplies main() with a QApplication. The moc file is included below it because the Q_OBJECT
// class is defined in this source file, not in a header.
QTEST_MAIN(TestCallList)
#include "tst_call_list.moc"
