#pragma once
// TRecentFiles: the captures opened last, newest first, kept across runs in
// the user's settings (QSettings, organisation and application "Velmar"),
// and the "Zuletzt geöffnet" menu that lists them. File names are kept as
// the octets the file system has (QFile::encodeName), so that a name that
// is not UTF-8 opens the same file again.
#include <QMenu>
#include <QObject>
#include <QString>
#include <QStringList>

class TRecentFiles : public QObject {
  Q_OBJECT

 public:
  static constexpr int MaxFiles = 8;

  // Menu gets the list's entries (rebuilt whenever the list changes).
  explicit TRecentFiles(QMenu& Menu, QObject* Parent = nullptr);

  QStringList Files() const { return FFiles; }
  // Path becomes the newest entry (once only).
  void Add(const QString& Path);
  void Remove(const QString& Path);
  void Clear();

 signals:
  // An entry of the menu was chosen.
  void Chosen(const QString& Path);

 private:
  void Load();
  void Store();
  void Rebuild();

  QMenu& FMenu;
  QStringList FFiles;
};
