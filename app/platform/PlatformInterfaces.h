#pragma once
// The interfaces the application expects of the platform. The host registers one implementation of
// each (plugins/); tests register fakes. Application code reaches them through PluginRegistry.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <optional>

class Plugin : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Plugin() override = default;
};

// 1. Links of the "lorelight" scheme (and any other URL the host is handed).
class IncomingLinksPlugin : public Plugin {
    Q_OBJECT
public:
    using Plugin::Plugin;
    // The URL the process was started with, if any; asked once by the deep-link listener.
    virtual std::optional<QString> initialLink() const = 0;
    // Called by the host for every URL it is given, unchanged and in order.
    virtual void deliver(const QString& url) = 0;
signals:
    void linkReceived(const QString& url);
};

// 2. Audio session: nothing to configure on this platform.
class AudioSessionPlugin : public Plugin {
    Q_OBJECT
public:
    using Plugin::Plugin;
};

// 3. Network connectivity.
class ConnectivityPlugin : public Plugin {
    Q_OBJECT
public:
    using Plugin::Plugin;
    virtual bool isOnline() const = 0;
};

// 4. File selection panels.
class FileSelectorPlugin : public Plugin {
    Q_OBJECT
public:
    using Plugin::Plugin;
    enum class FileKind { any, picture };
    // Paths the user picked; empty when cancelled. `filter` uses the Qt name-filter syntax. For
    // pictures, only files that can be read and shown are accepted.
    virtual QCoro::Task<QStringList> openFiles(QString title, QString filter, bool multiple,
                                               FileKind kind = FileKind::any) = 0;
    // A path to save to, or nothing when cancelled.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName) = 0;
};

struct GeoPosition {
    double latitude = 0;
    double longitude = 0;
};

// 5. Location: this desktop build has no position.
class LocationPlugin : public Plugin {
    Q_OBJECT
public:
    using Plugin::Plugin;
    virtual QCoro::Task<bool> requestPermission() = 0;
    virtual QCoro::Task<std::optional<GeoPosition>> currentPosition() = 0;
};

// 6. Native Google sign-in: registered for completeness; sign-in runs in the browser.
class NativeSignInPlugin : public Plugin {
    Q_OBJECT
public:
    using Plugin::Plugin;
};

// 7. Audio player for local files: one playback a screen, made by `create`.
class AudioPlayback : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Loads the file and answers its length in milliseconds, or nothing when it cannot be loaded
    // (`error` then says why).
    virtual QCoro::Task<std::optional<qint64>> setFilePath(QString path) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(qint64 positionMs) = 0;
    virtual bool isPlaying() const = 0;
    virtual qint64 positionMs() const = 0;
    virtual qint64 durationMs() const = 0;
    // Why the last load or play failed; empty when it did not.
    virtual QString error() const = 0;
signals:
    void stateChanged();
    // The end of the recording was reached.
    void completed();
    void positionChanged(qint64 ms);
    void durationChanged(qint64 ms);
    // Playing could not start or stopped on an error, for a reason a person can read.
    void failed(const QString& reason);
};

class AudioPlayerPlugin : public Plugin {
    Q_OBJECT
public:
    using Plugin::Plugin;
    virtual std::unique_ptr<AudioPlayback> create() = 0;
};

// 8. Package information.
class PackageInfoPlugin : public Plugin {
    Q_OBJECT
public:
    using Plugin::Plugin;
    virtual QString appName() const = 0;
    virtual QString packageName() const = 0;
    virtual QString version() const = 0;
    virtual QString buildNumber() const = 0;
};

// 9. Audio recorder: the microphone permission is always refused on this build.
class AudioRecorderPlugin : public Plugin {
    Q_OBJECT
public:
    using Plugin::Plugin;
    virtual QCoro::Task<bool> hasPermission() = 0;
    virtual QCoro::Task<bool> start(QString path) = 0;
    virtual QCoro::Task<std::optional<QString>> stop() = 0;
};

// 10. Share sheet for text and files with a subject.
class SharePlugin : public Plugin {
    Q_OBJECT
public:
    using Plugin::Plugin;
    virtual QCoro::Task<void> shareText(QString text, QString subject) = 0;
    virtual QCoro::Task<void> shareFiles(QStringList paths, QString text, QString subject) = 0;
};

// 11. Key-value preference store of strings, integers and string lists.
class PreferenceStorePlugin : public Plugin {
    Q_OBJECT
public:
    using Plugin::Plugin;
    virtual std::optional<QString> getString(const QString& key) const = 0;
    virtual std::optional<qint64> getInt(const QString& key) const = 0;
    virtual std::optional<QStringList> getStringList(const QString& key) const = 0;
    virtual bool containsKey(const QString& key) const = 0;
    virtual QStringList keys() const = 0;
    // Setters return false when the value could not be persisted.
    virtual bool setString(const QString& key, const QString& value) = 0;
    virtual bool setInt(const QString& key, qint64 value) = 0;
    virtual bool setStringList(const QString& key, const QStringList& value) = 0;
    virtual bool remove(const QString& key) = 0;
    // Reads the backing file again (tests and a second process).
    virtual void reload() = 0;
};

// 12. SQLite: where the databases live.
class SqlitePlugin : public Plugin {
    Q_OBJECT
public:
    using Plugin::Plugin;
    virtual QString databasesPath() const = 0;
};

// 13. URL opener (the default browser).
class UrlOpenerPlugin : public Plugin {
    Q_OBJECT
public:
    using Plugin::Plugin;
    virtual QCoro::Task<bool> openUrl(QUrl url) = 0;
};

// Outside the thirteen: the secure credential store and the clipboard.
class SecureStorePlugin : public Plugin {
    Q_OBJECT
public:
    using Plugin::Plugin;
    struct ReadResult {
        std::optional<QString> value; // nothing when absent or on error
        std::optional<QString> error;
    };
    virtual QCoro::Task<ReadResult> read(QString key) = 0;
    // Nothing on success, else the error text.
    virtual QCoro::Task<std::optional<QString>> write(QString key, QString value) = 0;
    virtual QCoro::Task<std::optional<QString>> remove(QString key) = 0;
};

class ClipboardPlugin : public Plugin {
    Q_OBJECT
public:
    using Plugin::Plugin;
    virtual void setText(const QString& text) = 0;
    virtual QString text() const = 0;
};
