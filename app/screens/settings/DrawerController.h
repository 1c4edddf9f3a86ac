#pragma once
// The side drawer's state and operations: the processing-queue badge, the MCP switch and its setup
// text, the model settings, the version text with its developer access, and the developer actions
// with their messages. The view (DrawerPanel) and its dialogs draw this and forward clicks.

#include "models/ModelSettings.h"
#include "ui/MessageBar.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>

class McpServerService;

class DrawerController : public QObject {
    Q_OBJECT
public:
    static inline const QString kVersion = QStringLiteral("v1.0.0");
    static inline const QString kAccessCodesKey = QStringLiteral("developer_access_codes");
    static constexpr int kTapsToUnlock = 5;

    explicit DrawerController(QObject* parent = nullptr);

    // --- what the drawer shows ---
    // Waiting tasks plus the one running; no badge at 0.
    static int queueBadge();
    QString versionText() const;
    bool devMode() const { return _devMode; }
    bool isMcpRunning() const { return _isMcpRunning; }
    int versionTapCount() const { return _versionTapCount; }
    // The setup text for the assistant's configuration file, exactly as it is copied.
    static QString mcpConfigText();

    // --- the person's actions ---
    // True when this tap asks for the access code.
    bool onVersionTapped();
    void checkAccessCode(const QString& entered);
    QCoro::Task<void> toggleMcpServer();
    void copyMcpConfig();
    QCoro::Task<void> changeModelSettings(ModelSettings settings);

    QCoro::Task<void> reseedSkills();
    QCoro::Task<void> rebuildIndex();
    QCoro::Task<void> rebuildRelationships();
    QCoro::Task<void> reprocessAll();
    QCoro::Task<void> reprocessPending();
    QCoro::Task<void> dryRunSync();
    QCoro::Task<QString> logs();
    QCoro::Task<void> clearLogs();
    QCoro::Task<void> exportLogs();

    // The MCP server the switch drives (tests give one on a port of their own).
    std::function<McpServerService&()> mcpServer;

signals:
    void changed();
    void message(const MessageBar& bar, bool clearOthers);

private:
    void _say(const QString& text, std::chrono::milliseconds duration = MessageBar::kDefaultDuration,
              bool clearOthers = false);
    void _sayError(const QString& text);
    static QStringList _acceptedCodes();

    bool _isMcpRunning = false;
    bool _devMode = false;
    int _versionTapCount = 0;
};
