/*
 * Decodes one frame, shows its fields as a tree above a hex dump, and marks in the dump the octets
 * of the field selected in the tree. ShowFrame fills FDetails and calls Rebuild, which writes the
 * dump and turns the flat field list into nested items, each carrying its index into
 * FDetails.Fields. A change of the current item, by the user or through SelectField, leads to
 * Highlight, which uses that index to find the field. FDetails and the tree must therefore change
 * together, and the dump's layout must agree with OctetPosition.
 */
#include "DetailsPane.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTextBlock>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <vector>

namespace {

constexpr int RowOctets = 16;
constexpr int OffsetChars = 6;                             // "0010  "
// The last octet of a row has no space after it, hence the minus one: 6 + 48 - 1 = 53 characters.
// With the line end, row starts are 54 apart, so octet 17 stands at 54 + 6 + 3 = 63.
constexpr int RowChars = OffsetChars + RowOctets * 3 - 1;  // without the line end

QString HexDump(const std::string& Octets) {
  static const char Digits[] = "0123456789ABCDEF";
  QString Out;
  for (size_t i = 0; i < Octets.size(); ++i) {
    const auto O = static_cast<unsigned char>(Octets[i]);
    if (i % RowOctets == 0) {
      if (i > 0) Out += QLatin1Char('\n');
      // OctetPosition counts on a prefix of exactly six characters. The width of four is a
      // minimum, so this holds for offsets up to FFFF. The conversion gives lower-case digits;
      // toUpper matches them to the octets.
      Out += QStringLiteral("%1  ").arg(static_cast<uint>(i), 4, 16, QLatin1Char('0')).toUpper();
    } else {
      Out += QLatin1Char(' ');
    }
    Out += QLatin1Char(Digits[O >> 4]);
    Out += QLatin1Char(Digits[O & 0x0F]);
  }
  return Out;
}

// Where octet Index stands in the dump.
int OctetPosition(int Index) { return (Index / RowOctets) * (RowChars + 1) + OffsetChars + (Index % RowOctets) * 3; }

}  // namespace

TDetailsPane::TDetailsPane(QWidget* Parent) : QWidget(Parent) {
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  FSplitter = new QSplitter(Qt::Vertical, this);
  Layout->addWidget(FSplitter);

  FTree = new QTreeWidget(FSplitter);
  FTree->setColumnCount(3);
  FTree->setHeaderLabels({QStringLiteral("Feld"), QStringLiteral("Wert"), QStringLiteral("Bedeutung")});
  FTree->setUniformRowHeights(true);
  FTree->header()->setSectionResizeMode(QHeaderView::Interactive);
  FTree->setColumnWidth(0, 220);
  FTree->setColumnWidth(1, 110);

  FOctets = new QPlainTextEdit(FSplitter);
  FOctets->setReadOnly(true);
  FOctets->setLineWrapMode(QPlainTextEdit::NoWrap);
  FOctets->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  FOctets->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

  FSplitter->setStretchFactor(0, 3);
  FSplitter->setStretchFactor(1, 1);

  connect(FTree, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* Current, QTreeWidgetItem*) { Highlight(Current); });
}

void TDetailsPane::ShowFrame(const velmar::TraceFrame* Frame) {
  if (!Frame) {
    if (!FHasFrame) return;
    FHasFrame = false;
    FDetails = {};
    Rebuild();
    return;
  }
  // The number alone does not identify the content, so the octets are compared too. Returning here
  // spares the user's selection and expanded state, which Rebuild would discard.
  if (FHasFrame && FDetails.Number == Frame->Number && FDetails.Octets == Frame->Octets) return;
  FDetails = velmar::DecodeFrameDetails(*Frame);
  FHasFrame = true;
  Rebuild();
}

void TDetailsPane::Rebuild() {
  FTree->clear();
  FHighlight = {0, 0};
  FOctets->setExtraSelections({});
  FOctets->setPlainText(FHasFrame ? HexDump(FDetails.Octets) : QString());
  if (!FHasFrame) return;
  std::vector<QTreeWidgetItem*> Parents;
  for (size_t i = 0; i < FDetails.Fields.size(); ++i) {
    const velmar::TDetailField& F = FDetails.Fields[i];
    // Parents holds the path from the top-level item to the previous one; cutting it to Depth
    // leaves the new item's ancestors. For depths 0, 1, 2, 1 the fourth field cuts three entries
    // to one and becomes a child of the first. A depth that skips a level is capped by the path's
    // length, so the item hangs under the previous one.
    Parents.resize(std::min<size_t>(F.Depth, Parents.size()));
    QTreeWidgetItem* Item = Parents.empty() ? new QTreeWidgetItem(FTree) : new QTreeWidgetItem(Parents.back());
    Item->setText(0, QString::fromStdString(F.Name));
    Item->setText(1, QString::fromStdString(velmar::DetailValueText(F)));
    QString Meaning = QString::fromStdString(F.Meaning);
    if (!F.Note.empty()) {
      const QString Note = QString::fromStdString(F.Note);
      Meaning = Meaning.isEmpty() ? Note : Meaning + QStringLiteral(" \u2014 ") + Note;
      for (int Column = 0; Column < 3; ++Column) {
        Item->setForeground(Column, Qt::red);
        Item->setToolTip(Column, Note);
      }
    }
    Item->setText(2, Meaning);
    Item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
    // Set after the note's tooltip, so in column 0 the key wins while columns 1 and 2 keep the
    // note.
    if (!F.Key.empty()) Item->setToolTip(0, QString::fromUtf8(F.Key.data(), static_cast<int>(F.Key.size())));
    Parents.push_back(Item);
  }
  FTree->expandAll();
}

bool TDetailsPane::SelectField(std::string_view Key) {
  // The iterator walks parents before children, which is the order Rebuild added the fields in, so
  // the first match is also the first in FDetails.Fields. Making it current triggers Highlight
  // through the signal.
  for (QTreeWidgetItemIterator It(FTree); *It; ++It) {
    const size_t Index = (*It)->data(0, Qt::UserRole).toULongLong();
    if (Index < FDetails.Fields.size() && FDetails.Fields[Index].Key == Key) {
      FTree->setCurrentItem(*It);
      return true;
    }
  }
  return false;
}

void TDetailsPane::Highlight(QTreeWidgetItem* Item) {
  FHighlight = {0, 0};
  QList<QTextEdit::ExtraSelection> Marks;
  if (Item) {
    const size_t Index = Item->data(0, Qt::UserRole).toULongLong();
    if (Index < FDetails.Fields.size()) {
      const velmar::TDetailField& F = FDetails.Fields[Index];
      // A field may claim more octets than the frame has, so its end is cut to the frame: offset
      // 14 and length 4 in 16 octets give End 16 and a highlight of {14, 2}. A field of length 0,
      // or one starting past the end, marks nothing.
      const size_t End = std::min<size_t>(size_t{F.Offset} + F.Length, FDetails.Octets.size());
      if (F.Offset < End) FHighlight = {static_cast<int>(F.Offset), static_cast<int>(End - F.Offset)};
      for (size_t Octet = F.Offset; Octet < End; ++Octet) {
        QTextEdit::ExtraSelection Mark;
        Mark.cursor = QTextCursor(FOctets->document());
        Mark.cursor.setPosition(OctetPosition(static_cast<int>(Octet)));
        // Two characters cover the octet's digits and leave the space between octets unmarked.
        Mark.cursor.setPosition(OctetPosition(static_cast<int>(Octet)) + 2, QTextCursor::KeepAnchor);
        Mark.format.setBackground(palette().color(QPalette::Highlight));
        Mark.format.setForeground(palette().color(QPalette::HighlightedText));
        Marks.append(Mark);
      }
      if (!Marks.isEmpty()) {
        QTextCursor Show(FOctets->document());
        Show.setPosition(OctetPosition(static_cast<int>(F.Offset)));
        FOctets->setTextCursor(Show);
        FOctets->ensureCursorVisible();
      }
    }
  }
  // Also reached with no item or no octets, where the empty list removes the previous marks.
  FOctets->setExtraSelections(Marks);
}
