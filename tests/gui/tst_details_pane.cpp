// The details pane: hidden until Trace > Details (F6) is checked, then the
// tree of the frame of the current line, following the current line from
// frame to frame; the frame's octets beneath with the selected field's
// octets highlighted; emptied when the trace is cleared.
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTest>
#include <QTreeWidget>

#include "DetailsPane.h"
#include "GuiTestSupport.h"
#include "TraceView.h"

using namespace guitest;

namespace {

const char* const SetupFrame = "02 FF 03 08 01 27 05 A1 04 03 80 90 A3 18 01 89 70 06 C1 37 32 38 34 35";
const char* const RrFrame = "02 81 01 01";
const char* const DisconnectFrame = "02 81 00 02 08 01 A7 45 08 02 84 90";

// The texts the octet view highlights now, in order.
QStringList HighlightedTexts(const TDetailsPane& Pane) {
  QStringList Out;
  for (const QTextEdit::ExtraSelection& Mark : Pane.OctetView()->extraSelections()) Out << Mark.cursor.selectedText();
  return Out;
}

struct TDetailsWindow {
  TDetailsWindow() : W(Options()) {
    QVERIFY(W.Deliver(1, Octets(SetupFrame)));
    QVERIFY(W.Deliver(1, Octets(RrFrame)));
    QVERIFY(W.Deliver(1, Octets(DisconnectFrame)));
    QVERIFY(QTest::qWaitFor([this] { return W.Form->Frames().FrameCount() == 3; }, 5000));
  }
  static TVelmarOptions Options() {
    TVelmarOptions O;
    O.Switches.Q921 = true;
    O.Switches.Q931 = true;
    return O;
  }
  // Makes the first line of frame Index (0 ..) the current line.
  void GoToFrame(size_t Index) { W.Form->TraceRichEdit()->GoToLine(W.Form->Frames().Frame(Index).FirstLine); }
  TDetailsPane& Pane() { return *W.Form->DetailsPane(); }
  TWindow W;
};

}  // namespace

class TestDetailsPane : public QObject {
  Q_OBJECT

 private slots:
  void hiddenUntilChecked();
  void followsTheCurrentLine();
  void highlightsTheSelectedFieldsOctets();
  void emptiedWhenTheTraceIsCleared();
};

void TestDetailsPane::hiddenUntilChecked() {
  TDetailsWindow D;
  TVelmarForm& Form = *D.W.Form;
  Form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&Form));
  QVERIFY(D.Pane().isHidden());
  QCOMPARE(D.Pane().parentWidget(), static_cast<QWidget*>(Form.DisplaySplitter()));
  D.GoToFrame(0);
  QVERIFY(!D.Pane().HasFrame());  // hidden: nothing decoded

  QTest::keyClick(&Form, Qt::Key_F6);
  QVERIFY(Form.DetailsMenuItem()->isChecked());
  QVERIFY(D.Pane().isVisible());
  QVERIFY(D.Pane().HasFrame());  // the current line's frame at once
  QCOMPARE(D.Pane().FrameNumber(), quint64{1});

  Form.DetailsMenuItem()->trigger();
  QVERIFY(!Form.DetailsMenuItem()->isChecked());
  QVERIFY(D.Pane().isHidden());
  // The trace lines are untouched by the pane.
  QCOMPARE(D.W.Lines().size(), static_cast<qsizetype>(Form.Frames().LineCount()));
}

void TestDetailsPane::followsTheCurrentLine() {
  TDetailsWindow D;
  D.W.Form->DetailsMenuItem()->trigger();
  QVERIFY(!D.Pane().isHidden());

  D.GoToFrame(0);
  QCOMPARE(D.Pane().FrameNumber(), quint64{1});
  const velmar::TDetailField* Type = D.Pane().Details().Find("q931.message_type");
  QVERIFY(Type);
  QCOMPARE(Type->Meaning, std::string("SETUP"));
  // The tree holds the decoder's fields, in their order, named.
  QTreeWidget& Tree = *D.Pane().Tree();
  QCOMPARE(Tree.topLevelItemCount(), 3);  // Frame, LAPD, Q.931
  QCOMPARE(Tree.topLevelItem(2)->text(0), QString("Q.931"));
  QCOMPARE(Tree.topLevelItem(2)->text(2), QString("SETUP"));
  QVERIFY(!Tree.findItems("Called party number", Qt::MatchExactly | Qt::MatchRecursive).isEmpty());

  // The last line of the SETUP frame is still the SETUP.
  const velmar::StoredFrame Setup = D.W.Form->Frames().Frame(0);
  D.W.Form->TraceRichEdit()->GoToLine(Setup.FirstLine + Setup.LineCount - 1);
  QCOMPARE(D.Pane().FrameNumber(), quint64{1});

  D.GoToFrame(1);
  QCOMPARE(D.Pane().FrameNumber(), quint64{2});
  QVERIFY(D.Pane().Details().Find("q931.message_type") == nullptr);
  QCOMPARE(D.Pane().Details().Find("lapd.control.s_ftype")->Meaning, std::string("RR"));

  D.GoToFrame(2);
  QCOMPARE(D.Pane().FrameNumber(), quint64{3});
  QCOMPARE(D.Pane().Details().Find("q931.cause_value")->Number, 16);
  QCOMPARE(D.Pane().OctetView()->toPlainText(), QString("0000  02 81 00 02 08 01 A7 45 08 02 84 90"));
}

void TestDetailsPane::highlightsTheSelectedFieldsOctets() {
  TDetailsWindow D;
  // Sixteen octets a row: a frame of more than one row.
  const char* const Long = "02 81 00 04 08 01 A7 07 29 05 1A 03 02 09 10 4C 07 01 80 31 32 33 34 35";
  QVERIFY(D.W.Deliver(1, Octets(Long)));
  QVERIFY(QTest::qWaitFor([&D] { return D.W.Form->Frames().FrameCount() == 4; }, 5000));
  D.W.Form->DetailsMenuItem()->trigger();

  D.GoToFrame(2);
  QVERIFY(D.Pane().SelectField("q931.cause_value"));
  QCOMPARE(D.Pane().Highlighted(), std::make_pair(11, 1));
  QCOMPARE(HighlightedTexts(D.Pane()), QStringList{"90"});
  QVERIFY(D.Pane().SelectField("lapd.address"));
  QCOMPARE(HighlightedTexts(D.Pane()), (QStringList{"02", "81"}));

  // In the second row: the connected number's digits; across the end of the
  // first: the whole element.
  D.GoToFrame(3);
  QVERIFY(D.Pane().SelectField("q931.connected_number.digits"));
  QCOMPARE(D.Pane().Highlighted(), std::make_pair(19, 5));
  QCOMPARE(HighlightedTexts(D.Pane()), (QStringList{"31", "32", "33", "34", "35"}));
  QCOMPARE(D.Pane().OctetView()->toPlainText(),
           QString("0000  02 81 00 04 08 01 A7 07 29 05 1A 03 02 09 10 4C\n0010  07 01 80 31 32 33 34 35"));
  const QList<QTreeWidgetItem*> Element =
      D.Pane().Tree()->findItems("Connected number", Qt::MatchStartsWith | Qt::MatchRecursive);
  QCOMPARE(Element.size(), 1);
  QCOMPARE(Element[0]->text(2), QString("12345"));
  D.Pane().Tree()->setCurrentItem(Element[0]);
  QCOMPARE(D.Pane().Highlighted(), std::make_pair(15, 9));
  QCOMPARE(HighlightedTexts(D.Pane()), (QStringList{"4C", "07", "01", "80", "31", "32", "33", "34", "35"}));

  // A node without octets of its own (the frame's number) highlights none.
  QVERIFY(D.Pane().SelectField("frame.number"));
  QCOMPARE(D.Pane().Highlighted(), std::make_pair(0, 0));
  QVERIFY(HighlightedTexts(D.Pane()).isEmpty());
}

void TestDetailsPane::emptiedWhenTheTraceIsCleared() {
  TDetailsWindow D;
  D.W.Form->DetailsMenuItem()->trigger();
  D.GoToFrame(2);
  QVERIFY(D.Pane().HasFrame());
  D.W.Form->TraceLoeschenMenuItem()->trigger();
  QVERIFY(QTest::qWaitFor([&D] { return !D.Pane().HasFrame(); }, 5000));
  QCOMPARE(D.Pane().Tree()->topLevelItemCount(), 0);
  QVERIFY(D.Pane().OctetView()->toPlainText().isEmpty());
}

QTEST_MAIN(TestDetailsPane)
#include "tst_details_pane.moc"
