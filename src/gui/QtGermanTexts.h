#pragma once
// Qt's own texts (the buttons of message boxes, the file dialog, the
// question before a file is overwritten) in German, as the program's own
// texts are: always, whatever the user's locale, since the program has no
// other language. They come from Qt's translations (Debian's
// qt6-translations-l10n) in Qt's translations folder. The dialogs are Qt's
// own, not the desktop's (a GTK file chooser, say, speaks the desktop's
// language, not the program's).
class QCoreApplication;

// Installs the texts into App and turns the desktop's dialogs off; false
// when Qt's German translation is not found (Qt's texts then stay English).
bool InstallQtGermanTexts(QCoreApplication& App);
