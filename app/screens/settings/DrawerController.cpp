#include "DrawerController.h"

#include "platform/Platform.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/ai/SkillsService.h"
#include "services/mcp/McpServerService.h"
#include "services/pipeline/EntryProvider.h"
#include "services/pipeline/TaskQueueService.h"
#include "services/sync/SyncProvider.h"
#include "utils/AppLogger.h"

#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

using namespace std::chrono_literals;

namespace {
const QString kTag = QStringLiteral("Settings");

// Compares every character of both texts, so the time taken tells nothing of where they differ.
bool sameText(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    char16_t diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= a[i].unicode() ^ b[i].unicode();
    return diff == 0;
}
} // namespace

DrawerController::DrawerController(QObject* parent)
    : QObject(parent)
    , mcpServer([]() -> McpServerService& { return McpServerService::instance(); }) {
    connect(&TaskQueueService::instance(), &TaskQueueService::changed, this, &DrawerController::changed);
}

int DrawerController::queueBadge() {
    const TaskQueueService& queue = TaskQueueService::instance();
    return queue.pendingCount() + (queue.isProcessing() ? 1 : 0);
}

QString DrawerController::versionText() const {
    return _devMode ? kVersion + QStringLiteral(" (dev)") : kVersion;
}

QString DrawerController::mcpConfigText() {
    // The IPv4 loopback address: the server listens there, and many clients try IPv6 first for
    // "localhost".
    return QStringLiteral("{\n"
                          "  \"mcpServers\": {\n"
                          "    \"lorelight\": {\n"
                          "      \"url\": \"http://127.0.0.1:7891\"\n"
                          "    }\n"
                          "  }\n"
                          "}");
}

bool DrawerController::onVersionTapped() {
    if (_devMode) return false;
    if (++_versionTapCount < kTapsToUnlock) return false;
    _versionTapCount = 0;
    return true;
}

// The codes live in the preference file, never in the program; anything but five lower-case letters
// is not a code.
QStringList DrawerController::_acceptedCodes() {
    static const QRegularExpression shape(QStringLiteral("^[a-z]{5}$"));
    QStringList out;
    for (const QString& code : Platform::preferences().getStringList(kAccessCodesKey).value_or(QStringList()))
        if (shape.match(code).hasMatch()) out << code;
    return out.mid(0, 2);
}

void DrawerController::checkAccessCode(const QString& entered) {
    bool accepted = false;
    for (const QString& code : _acceptedCodes())
        accepted = sameText(entered, code) || accepted;
    if (accepted) {
        _devMode = true;
        _say(QStringLiteral("Developer options unlocked"));
    } else {
        _say(QStringLiteral("Incorrect password"));
    }
    emit changed();
}

QCoro::Task<void> DrawerController::toggleMcpServer() {
    const QPointer<DrawerController> self(this);
    McpServerService& server = mcpServer();
    if (_isMcpRunning) {
        co_await server.stop();
        if (!self) co_return;
        _isMcpRunning = false;
    } else {
        const bool ok = co_await server.start();
        if (!self) co_return;
        _isMcpRunning = ok;
        if (!ok) _say(QStringLiteral("Failed to start MCP server"));
    }
    emit changed();
}

void DrawerController::copyMcpConfig() {
    Platform::clipboard().setText(mcpConfigText());
    _say(QStringLiteral("Config copied to clipboard"));
}

QCoro::Task<void> DrawerController::changeModelSettings(ModelSettings settings) {
    const QPointer<DrawerController> self(this);
    OnDeviceAiService& ai = OnDeviceAiService::instance();
    const std::optional<QString> refused = co_await ai.changeModelSettings(settings);
    if (!self) co_return;
    if (refused) {
        AppLogger::instance().error(kTag, QStringLiteral("Model settings update failed"), *refused);
        _sayError(QStringLiteral("Failed to update model configuration: ") + *refused);
        co_return;
    }
    const AiAvailability availability = co_await ai.isAvailable();
    if (!self) co_return;
    const bool downloading = !availability.available && availability.error.value_or(QString()).contains(
                                                            QLatin1String("DOWNLOAD_REQUIRED"));
    _say(downloading ? QStringLiteral("Model download started. Please wait...")
                     : QStringLiteral("Model configuration updated"));
}

QCoro::Task<void> DrawerController::reseedSkills() {
    const QPointer<DrawerController> self(this);
    const int n = co_await SkillsService::instance().reseedBuiltInSkills();
    if (self) _say(QStringLiteral("%1 built-in skills restored").arg(n));
}

QCoro::Task<void> DrawerController::rebuildIndex() {
    const QPointer<DrawerController> self(this);
    _say(QStringLiteral("Rebuilding index..."), 2s);
    const std::optional<QString> failure = co_await EntryProvider::instance().rebuildIndex();
    if (!self) co_return;
    if (failure)
        _sayError(*failure);
    else
        _say(QStringLiteral("Index rebuilt successfully"));
}

QCoro::Task<void> DrawerController::rebuildRelationships() {
    const QPointer<DrawerController> self(this);
    _say(QStringLiteral("Finding related notes…"), 60s);
    const int n = co_await EntryProvider::instance().rebuildRelationships();
    if (self) _say(QStringLiteral("Done — %1 note(s) linked").arg(n), MessageBar::kDefaultDuration, true);
}

QCoro::Task<void> DrawerController::reprocessAll() {
    const QPointer<DrawerController> self(this);
    const int n = co_await EntryProvider::instance().queueAllEntriesForReprocess();
    if (self) _say(QStringLiteral("%1 notes queued for reprocessing").arg(n));
}

QCoro::Task<void> DrawerController::reprocessPending() {
    const QPointer<DrawerController> self(this);
    const int n = co_await EntryProvider::instance().queuePendingEntriesForReprocess();
    if (self) _say(QStringLiteral("%1 pending notes queued for reprocessing").arg(n));
}

QCoro::Task<void> DrawerController::dryRunSync() {
    const QPointer<DrawerController> self(this);
    _say(QStringLiteral("Starting sync dry run..."), 2s);
    const SyncResult result = co_await SyncProvider::instance().sync(true);
    if (!self) co_return;
    if (result.success)
        _say(QStringLiteral("Dry run complete. Check logs."));
    else if (result.cancelled)
        _say(QStringLiteral("Dry run cancelled"));
    else
        _sayError(QStringLiteral("Dry run failed: ") + result.error.value_or(QString()));
}

QCoro::Task<QString> DrawerController::logs() {
    co_return co_await AppLogger::instance().getLogs();
}

QCoro::Task<void> DrawerController::clearLogs() {
    co_await AppLogger::instance().clearLogs();
}

QCoro::Task<void> DrawerController::exportLogs() {
    const AppLogger& log = AppLogger::instance();
    const std::optional<QString> file = log.logFile();
    if (!log.isInitialized() || !file || !QFileInfo::exists(*file)) co_return;
    const QStringList files{*file};
    co_await Platform::share().shareFiles(files, QString(), QStringLiteral("Lorelight app_log.txt"));
}

void DrawerController::_say(const QString& text, std::chrono::milliseconds duration, bool clearOthers) {
    MessageBar bar;
    bar.text = text;
    bar.duration = duration;
    emit message(bar, clearOthers);
}

void DrawerController::_sayError(const QString& text) {
    MessageBar bar;
    bar.text = text;
    bar.look = MessageBar::Look::error;
    emit message(bar, false);
}
