/*
 * Loads Qt's Japanese catalogues into the application and reports whether the base one was
 * installed.
 */
#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace zadezi {

bool installQtTranslations(QCoreApplication& app) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  bool base = false;
  for (const char* catalogue : {"qtbase_ja", "qtserialport_ja"}) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QString::fromLatin1(catalogue), folder) && app.installTranslator(translator)) {
      // Only qtbase_ja decides the result: if qtserialport_ja alone fails, the function still
      // returns true.
      base = base || QLatin1String(catalogue) == QLatin1String("qtbase_ja");
    } else {
      delete translator;
    }
  }
  return base;
}

}  // namespace zadezi
