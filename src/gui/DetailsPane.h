#pragma once
// TDetailsPane: the complete decode of one frame beside the trace. Above, the
// tree of the core's detail decoder (field, value, meaning; a note in red);
// beneath, the frame's octets as a hex dump, sixteen to a row, with the
// octets of the selected field highlighted. The window hands it the frame of
// the current line; the pane keeps its own copy, so the store may change
// under it. It parses nothing itself: the tree is TFrameDetails as it is.
#include <QWidget>
#include <cstdint>
#include <utility>

#include "decode/FrameDetails.h"

class QPlainTextEdit;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

class TDetailsPane : public QWidget {
  Q_OBJECT

 public:
  explicit TDetailsPane(QWidget* Parent = nullptr);

  // Shows Frame's tree (a frame with the same number and octets as the one
  // shown keeps the tree and its selection); nullptr empties the pane.
  void ShowFrame(const velmar::TraceFrame* Frame);
  // True while a frame is shown, and its number.
  bool HasFrame() const { return FHasFrame; }
  uint64_t FrameNumber() const { return FDetails.Number; }
  const velmar::TFrameDetails& Details() const { return FDetails; }

  // Selects the first field with Key (a display-filter name); false without one.
  bool SelectField(std::string_view Key);
  // The octets highlighted now: first offset and count (0, 0 for none).
  std::pair<int, int> Highlighted() const { return FHighlight; }

  QTreeWidget* Tree() const { return FTree; }
  QPlainTextEdit* OctetView() const { return FOctets; }

 private:
  void Rebuild();
  void Highlight(QTreeWidgetItem* Item);

  QSplitter* FSplitter = nullptr;
  QTreeWidget* FTree = nullptr;
  QPlainTextEdit* FOctets = nullptr;
  velmar::TFrameDetails FDetails;
  bool FHasFrame = false;
  std::pair<int, int> FHighlight{0, 0};
};
