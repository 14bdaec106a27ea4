/*
 * Keeps a short list of file paths, newest first, and mirrors it in the settings and in a menu.
 * Each change to the list is followed by Store and then Rebuild, so the three agree; choosing an
 * entry only emits Chosen and leaves the order alone.
 */
#include "RecentFiles.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

namespace {

const QString Key = QStringLiteral("recentCaptures");

const QString Organisation = QStringLiteral("Velmar");

}  // namespace

TRecentFiles::TRecentFiles(QMenu& Menu, QObject* Parent) : QObject(Parent), FMenu(Menu) {
  Load();
  Rebuild();
}

void TRecentFiles::Add(const QString& Path) {
  // Absolute paths make a relative and a full spelling of one file the same entry.
  const QString Full = QFileInfo(Path).absoluteFilePath();
  FFiles.removeAll(Full);
  FFiles.prepend(Full);
  while (FFiles.size() > MaxFiles) FFiles.removeLast();
  Store();
  Rebuild();
}

void TRecentFiles::Remove(const QString& Path) {
  if (FFiles.removeAll(QFileInfo(Path).absoluteFilePath()) == 0) return;
  Store();
  Rebuild();
}

void TRecentFiles::Clear() {
  FFiles.clear();
  Store();
  Rebuild();
}

void TRecentFiles::Load() {
  // Kept as octets: a name that is not UTF-8 survives the round trip.
  const QSettings S(Organisation, Organisation);
  const QList<QVariant> Stored = S.value(Key).toList();
  for (const QVariant& Entry : Stored) {
    const QString Path = QFile::decodeName(Entry.toByteArray());
    // The stored list may have been edited or written with another limit, so empty, repeated and
    // surplus entries are dropped here.
    if (!Path.isEmpty() && !FFiles.contains(Path) && FFiles.size() < MaxFiles) FFiles << Path;
  }
}

void TRecentFiles::Store() {
  QList<QVariant> Stored;
  for (const QString& Path : FFiles) Stored << QVariant(QFile::encodeName(Path));
  QSettings S(Organisation, Organisation);
  S.setValue(Key, Stored);
  S.sync();
}

void TRecentFiles::Rebuild() {
  FMenu.clear();
  int Number = 0;
  for (const QString& Path : FFiles) {
    ++Number;
    QString Name = QFileInfo(Path).fileName();
    // A single ampersand would mark a shortcut key; doubled, "a&b" is shown as written.
    Name.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* Item = FMenu.addAction(Number < 10 ? QStringLiteral("&%1 %2").arg(Number).arg(Name) : Name);
    Item->setToolTip(Path);
    Item->setStatusTip(Path);
    Item->setData(Path);
    // Path is captured by value because the list may change before the entry is chosen.
    connect(Item, &QAction::triggered, this, [this, Path] { emit Chosen(Path); });
  }
  if (!FFiles.isEmpty()) {
    FMenu.addSeparator();
    connect(FMenu.addAction(QStringLiteral("Liste &leeren")), &QAction::triggered, this, &TRecentFiles::Clear);
  }
  FMenu.setEnabled(!FFiles.isEmpty());
  FMenu.setToolTipsVisible(true);
}
