#include "QtGermanTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool InstallQtGermanTexts(QCoreApplication& App) {
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  // Owned by the application, so that it lives as long as the texts are used.
  auto* Texts = new QTranslator(&App);
  if (!Texts->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete Texts;
    return false;
  }
  return QCoreApplication::installTranslator(Texts);
}
