#pragma once
// Linux implementations of the platform plug-ins and their registration in the host's fixed order.

#include "platform/PlatformInterfaces.h"

#include <QLocalServer>
#include <QStringList>

class PluginRegistry;

// Registers the thirteen plug-ins in their fixed order, then the secure store and the clipboard.
// `launchArguments` are the program's arguments after its name; a URL among them is the launch link.
void registerPlugins(PluginRegistry& registry, const QStringList& launchArguments = {});

// The class names the plug-ins are registered under, in order.
QStringList pluginKeysInOrder();

// The file selection panels and the audio player, as registered (tests use them on their own).
std::unique_ptr<FileSelectorPlugin> makeFileSelector();
std::unique_ptr<AudioPlayerPlugin> makeAudioPlayer();

class LinuxIncomingLinks : public IncomingLinksPlugin {
    Q_OBJECT
public:
    explicit LinuxIncomingLinks(std::optional<QString> initial)
        : m_initial(std::move(initial)) {}
    std::optional<QString> initialLink() const override { return m_initial; }
    void deliver(const QString& url) override;
    // Links delivered so far, oldest first.
    const QStringList& delivered() const { return m_delivered; }

private:
    std::optional<QString> m_initial;
    QStringList m_delivered;
};

class JsonPreferenceStore : public PreferenceStorePlugin {
    Q_OBJECT
public:
    explicit JsonPreferenceStore(QString path);
    std::optional<QString> getString(const QString& key) const override;
    std::optional<qint64> getInt(const QString& key) const override;
    std::optional<QStringList> getStringList(const QString& key) const override;
    bool containsKey(const QString& key) const override;
    QStringList keys() const override;
    bool setString(const QString& key, const QString& value) override;
    bool setInt(const QString& key, qint64 value) override;
    bool setStringList(const QString& key, const QStringList& value) override;
    bool remove(const QString& key) override;
    void reload() override;

private:
    bool save();
    // Stores the value and saves, unless the file already holds it.
    bool put(const QString& key, const QVariant& value);
    QString m_path;
    QVariantMap m_values;
    // The last save failed: the file may lack values held here.
    bool m_unsaved = false;
};

// The Secret Service through QtKeychain.
class KeychainSecureStore : public SecureStorePlugin {
    Q_OBJECT
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("Lorelight"))
        : m_service(std::move(service)) {}
    QCoro::Task<ReadResult> read(QString key) override;
    QCoro::Task<std::optional<QString>> write(QString key, QString value) override;
    QCoro::Task<std::optional<QString>> remove(QString key) override;

private:
    QString m_service;
};

// There is no system share sheet on Linux: a small dialog offers to copy the text or save the files.
class DialogShare : public SharePlugin {
    Q_OBJECT
public:
    QCoro::Task<void> shareText(QString text, QString subject) override;
    QCoro::Task<void> shareFiles(QStringList paths, QString text, QString subject) override;
};
