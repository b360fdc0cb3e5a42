#pragma once
// Qt's own texts (the Yes/No/OK/Cancel buttons, the file, folder and print dialogs) in Japanese,
// like the rest of the program: Qt's translation catalogue from the installed Qt.
class QCoreApplication;

namespace zadezi {

// Installs qtbase_ja (and qtserialport_ja when present) into app; false when the catalogue is
// missing (Qt then stays in English).
bool installQtTranslations(QCoreApplication& app);

}  // namespace zadezi
