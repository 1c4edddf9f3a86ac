#pragma once
// Where the application keeps its files. LORELIGHT_HOME moves everything under one folder:
//   $LORELIGHT_HOME/Documents   the documents folder (notes, images, audio, logs …)
//   $LORELIGHT_HOME/databases   the index database
//   $LORELIGHT_HOME/preferences.json
// Without it the XDG locations are used.

#include <QString>

class AppPaths {
public:
    static QString documentsDir();
    static QString databasesDir();
    static QString preferencesFile();

    // Tests point the whole application at a temporary folder; an empty value goes back to the
    // environment and XDG defaults.
    static void setHomeOverride(const QString& home);
    static QString homeOverride();

private:
    static QString ensureDir(const QString& path);
};
