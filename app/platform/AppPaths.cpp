/*
 * Resolves the documents, database and preferences locations, and creates each folder before
 * returning its path. It picks a home folder when one is set, taking the test override first and
 * then LORELIGHT_HOME, and otherwise uses the platform's standard locations. Every getter re-reads
 * the home value, so changing the override affects all later answers.
 */
#include "AppPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace {
// A function-local static, so it starts empty and lives for the whole program.
QString& overrideHome() {
    static QString h;
    return h;
}

// The override wins over the environment; an empty override and an unset variable both lead to an
// empty home, which means the standard locations are used.
QString home() {
    if (!overrideHome().isEmpty()) return overrideHome();
    return qEnvironmentVariable("LORELIGHT_HOME");
}

QString dataRoot() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Falls back to ~/.local/share when Qt reports no writable data location.
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/lorelight");
}
} // namespace

void AppPaths::setHomeOverride(const QString& h) {
    overrideHome() = h;
}

QString AppPaths::homeOverride() {
    return overrideHome();
}

// The result of mkpath is not checked, so a folder that cannot be made still yields its path.
// cleanPath removes a trailing slash and doubled slashes, turning "a//b/" into "a/b".
QString AppPaths::ensureDir(const QString& path) {
    QDir().mkpath(path);
    return QDir::cleanPath(path);
}

QString AppPaths::documentsDir() {
    const QString h = home();
    // Under a home folder, $HOME/Documents itself is used; only the standard case adds a
    // "/Lorelight" folder inside the documents location.
    if (!h.isEmpty()) return ensureDir(h + QStringLiteral("/Documents"));
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty()) docs = QDir::homePath() + QStringLiteral("/Documents");
    return ensureDir(docs + QStringLiteral("/Lorelight"));
}

QString AppPaths::databasesDir() {
    const QString h = home();
    if (!h.isEmpty()) return ensureDir(h + QStringLiteral("/databases"));
    return ensureDir(dataRoot() + QStringLiteral("/databases"));
}

QString AppPaths::preferencesFile() {
    const QString h = home();
    if (!h.isEmpty()) {
        // Only the folder is created; the file is left for whoever writes the preferences.
        ensureDir(h);
        return QDir::cleanPath(h + QStringLiteral("/preferences.json"));
    }
    QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
    // ensureDir returns the cleaned folder, and the file name is appended after that cleaning.
    return ensureDir(config + QStringLiteral("/lorelight")) + QStringLiteral("/preferences.json");
}
