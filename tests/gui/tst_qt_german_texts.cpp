// Qt's own dialog texts are German, as the window's are: the buttons of a
// message box, the labels and buttons of the file dialog, and the question
// before a save replaces a file - whatever the locale the program runs in.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "QtGermanTexts.h"

class TestQtGermanTexts : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void messageBoxButtons_data();
  void messageBoxButtons();
  void fileDialog();
  void overwriteQuestion();
};

void TestQtGermanTexts::initTestCase() {
  // The tests run in the C locale: the texts must not depend on it.
  QVERIFY2(InstallQtGermanTexts(*QCoreApplication::instance()),
           "Qt's German translation (qtbase_de.qm, Debian's qt6-translations-l10n) was not found");
}

void TestQtGermanTexts::messageBoxButtons_data() {
  QTest::addColumn<int>("Button");
  QTest::addColumn<QString>("Text");
  QTest::newRow("Yes") << int(QMessageBox::Yes) << "&Ja";
  QTest::newRow("No") << int(QMessageBox::No) << "&Nein";
  QTest::newRow("Cancel") << int(QMessageBox::Cancel) << "&Abbrechen";
  QTest::newRow("Save") << int(QMessageBox::Save) << "S&peichern";
  QTest::newRow("Close") << int(QMessageBox::Close) << "Schl&ie\u00dfen";
}

void TestQtGermanTexts::messageBoxButtons() {
  QFETCH(int, Button);
  QFETCH(QString, Text);
  QMessageBox Box(QMessageBox::Question, "Velmar", "?", QMessageBox::StandardButton(Button));
  QAbstractButton* Shown = Box.button(QMessageBox::StandardButton(Button));
  QVERIFY(Shown != nullptr);
  // Accelerator marks may sit elsewhere in another Qt version; the words may not.
  QCOMPARE(Shown->text().remove('&'), QString(Text).remove('&'));
}

void TestQtGermanTexts::fileDialog() {
  // Qt's own dialog, not the desktop's, whose texts follow the desktop's language.
  QVERIFY(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
  QFileDialog Dialog(nullptr, "Trace speichern");
  Dialog.setAcceptMode(QFileDialog::AcceptSave);
  const auto* FileName = Dialog.findChild<QLabel*>("fileNameLabel");
  const auto* FileType = Dialog.findChild<QLabel*>("fileTypeLabel");
  QVERIFY(FileName != nullptr && FileType != nullptr);
  QCOMPARE(FileName->text().remove('&'), QString("Dateiname:"));
  QCOMPARE(FileType->text().remove('&'), QString("Dateien des Typs:"));
  const auto* Buttons = Dialog.findChild<QDialogButtonBox*>("buttonBox");
  QVERIFY(Buttons != nullptr);
  QCOMPARE(Buttons->button(QDialogButtonBox::Cancel)->text().remove('&'), QString("Abbrechen"));
}

void TestQtGermanTexts::overwriteQuestion() {
  // The text Qt's file dialog asks with before a save replaces a file.
  const QString Question =
      QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?").arg("a.log");
  QVERIFY2(Question.startsWith("Die Datei a.log existiert bereits."), qPrintable(Question));
}

QTEST_MAIN(TestQtGermanTexts)
#include "tst_qt_german_texts.moc"
