#pragma once
// Qt's own texts (the buttons of message boxes, the file dialog, the
// question before a file is overwritten) in German, as the program's own
// texts are: always, whatever the user's locale, since the program has no
// other language. They come from Qt's translations (Debian's
// qt6-translations-l10n) in Qt's translations folder.
class QCoreApplication;

// Installs them into App; false when Qt's German translation is not found
// (Qt's texts then stay English).
bool InstallQtGermanTexts(QCoreApplication& App);
