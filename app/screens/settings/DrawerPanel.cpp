#include "DrawerPanel.h"

#include "DrawerController.h"
#include "DrawerEntry.h"
#include "SettingsDialogs.h"
#include "platform/Async.h"
#include "ui/Accessibility.h"
#include "ui/ClickGuard.h"
#include "ui/IconLabel.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"
#include "ui/Overlay.h"
#include "ui/Switch.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
const QString kTag = QStringLiteral("Drawer");
const QColor kRunningGreen(0x2E, 0x7D, 0x32);

void openRoute(const QString& name) {
    detach([](QString route) -> QCoro::Task<void> { co_await Navigator::instance().pushNamed(route); }(name),
           kTag);
}
} // namespace

DrawerPanel::DrawerPanel(QWidget* host)
    : QWidget(host)
    , _controller(new DrawerController(this)) {
    setObjectName(QStringLiteral("drawer"));
    Accessibility::setCovering(this);
    setFocusPolicy(Qt::StrongFocus);
    hide();
    host->installEventFilter(this);
    _build();
    connect(_controller, &DrawerController::changed, this, &DrawerPanel::_refresh);
    connect(_controller, &DrawerController::message, this, [this](const MessageBar& bar, bool clearOthers) {
        MessageBars* bars = MessageBars::of(parentWidget());
        if (!bars) return;
        if (clearOthers) bars->clearAll();
        bars->show(bar);
    });
    connect(&Theme::instance(), &Theme::changed, this, &DrawerPanel::_restyle);
    _restyle();
    _refresh();
}

DrawerEntry* DrawerPanel::_entry(QVBoxLayout* column, const QString& name, const QString& icon,
                                 const QString& title, const QString& subtitle,
                                 std::function<void()> action) {
    auto* entry = new DrawerEntry(name, icon, title, subtitle, column->parentWidget());
    connect(entry, &QAbstractButton::clicked, this, [this, action]() {
        close();
        action();
    });
    column->addWidget(entry);
    return entry;
}

QWidget* DrawerPanel::_divider(QVBoxLayout* column) {
    auto* line = new QWidget(column->parentWidget());
    line->setObjectName(QStringLiteral("drawerDivider"));
    line->setFixedHeight(1);
    column->addWidget(line);
    return line;
}

void DrawerPanel::_build() {
    _panel = new QWidget(this);
    _panel->setObjectName(QStringLiteral("drawerPanel"));
    _panel->setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(_panel);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(_panel);
    scroll->setObjectName(QStringLiteral("drawerScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("drawerContent"));
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, Theme::margin, 0, Theme::margin);
    column->setSpacing(0);

    auto* header = new QWidget(content);
    header->setObjectName(QStringLiteral("drawerHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(Theme::margin + Theme::gap, Theme::margin, Theme::margin,
                                  Theme::margin + Theme::gap);
    headerRow->setSpacing(Theme::margin);
    _brain = new IconLabel(QStringLiteral("psychology"), header);
    _brain->setObjectName(QStringLiteral("drawerIcon"));
    headerRow->addWidget(_brain);
    _appName = new QLabel(QStringLiteral("Lorelight"), header);
    _appName->setObjectName(QStringLiteral("drawerAppName"));
    headerRow->addWidget(_appName, 1);
    column->addWidget(header);

    DrawerController* c = _controller;
    _entry(column, QStringLiteral("drawerAllNotes"), QStringLiteral("notes"), QStringLiteral("All Notes"), {},
           [this]() {
               if (onAllNotes) onAllNotes();
           });
    _entry(column, QStringLiteral("drawerArchive"), QStringLiteral("archive"), QStringLiteral("Archive"), {},
           [] { openRoute(QStringLiteral("archive")); });
    _entry(column, QStringLiteral("drawerTrash"), QStringLiteral("delete"), QStringLiteral("Trash"), {},
           [] { openRoute(QStringLiteral("trash")); });
    _entry(column, QStringLiteral("drawerSkills"), QStringLiteral("auto_awesome"), QStringLiteral("Skills"),
           {}, [] { openRoute(QStringLiteral("skills")); });
    _entry(column, QStringLiteral("drawerModels"), QStringLiteral("memory"),
           QStringLiteral("On-device Models"), QStringLiteral("Gemini · Transcription"),
           [this, c]() { detach(showOnDeviceModelsDialog(parentWidget(), *c), kTag); });
    _queueEntry = _entry(column, QStringLiteral("drawerQueue"), QStringLiteral("pending_actions"),
                         QStringLiteral("Processing Queue"), {}, [] { openRoute(QStringLiteral("queue")); });
    _divider(column);

    // The MCP row: a tap opens the setup while the server runs; the switch starts or stops it.
    auto* mcpRow = new QWidget(content);
    auto* mcpLayout = new QHBoxLayout(mcpRow);
    // Narrow at the right, so the subtitle keeps its room once the scroll bar takes its share.
    mcpLayout->setContentsMargins(0, 0, Theme::gap / 2, 0);
    mcpLayout->setSpacing(0);
    _mcpEntry = new DrawerEntry(QStringLiteral("drawerMcp"), QStringLiteral("lan"),
                                QStringLiteral("MCP Server: Off"), QString(), mcpRow);
    _mcpEntry->setTrailingSpace(0);
    mcpLayout->addWidget(_mcpEntry, 1);
    _mcpSwitch = new Switch(QStringLiteral("mcpSwitch"), QStringLiteral("MCP Server"), mcpRow);
    mcpLayout->addWidget(_mcpSwitch, 0, Qt::AlignVCenter);
    column->addWidget(mcpRow);
    connect(_mcpEntry, &QAbstractButton::clicked, this, [this, c]() {
        if (!c->isMcpRunning()) return;
        close();
        detach(showMcpConfigDialog(parentWidget(), *c), kTag);
    });
    // The switch shows the server's state, never the click alone: a change away from that state is
    // the person's (a click, or a screen reader's Toggle action, which clicks nothing), and the
    // switch goes back until the server has started or stopped. Setting it back is no change.
    connect(_mcpSwitch, &QAbstractButton::toggled, this, [this, c](bool on) {
        if (on == c->isMcpRunning()) return;
        _mcpSwitch->setChecked(c->isMcpRunning());
        close();
        detach(c->toggleMcpServer(), kTag);
    });

    _devEntries = new QWidget(content);
    _devEntries->setObjectName(QStringLiteral("developerEntries"));
    auto* dev = new QVBoxLayout(_devEntries);
    dev->setContentsMargins(0, 0, 0, 0);
    dev->setSpacing(0);
    _divider(dev);
    _entry(dev, QStringLiteral("devReseedSkills"), QStringLiteral("restart_alt"),
           QStringLiteral("Reseed Built-in Skills"), QStringLiteral("Restore or update default skills"),
           [c] { detach(c->reseedSkills(), kTag); });
    _divider(dev);
    _entry(dev, QStringLiteral("devRebuildIndex"), QStringLiteral("build"), QStringLiteral("Rebuild Index"),
           QStringLiteral("Fix missing images or sync issues"), [c] { detach(c->rebuildIndex(), kTag); });
    _entry(dev, QStringLiteral("devRebuildRelationships"), QStringLiteral("hub"),
           QStringLiteral("Rebuild Relationships"), QStringLiteral("Find related notes across your library"),
           [c] { detach(c->rebuildRelationships(), kTag); });
    _divider(dev);
    _entry(dev, QStringLiteral("devReprocessAll"), QStringLiteral("refresh"),
           QStringLiteral("Reprocess All Notes"), QStringLiteral("Re-run AI processing on all notes"),
           [c] { detach(c->reprocessAll(), kTag); });
    _entry(dev, QStringLiteral("devReprocessPending"), QStringLiteral("pending"),
           QStringLiteral("Reprocess Pending Notes"),
           QStringLiteral("Queue only notes without AI tags/categories"),
           [c] { detach(c->reprocessPending(), kTag); });
    _divider(dev);
    _entry(dev, QStringLiteral("devDryRun"), QStringLiteral("cloud_sync"), QStringLiteral("Sync (Dry Run)"),
           QStringLiteral("Test sync logic without changes"), [c] { detach(c->dryRunSync(), kTag); });
    _entry(dev, QStringLiteral("devSyncLogs"), QStringLiteral("article"), QStringLiteral("View Sync Logs"),
           QStringLiteral("View detailed sync and notes history"),
           [this, c]() { detach(showLogsDialog(parentWidget(), *c), kTag); });
    _divider(dev);
    column->addWidget(_devEntries);

    column->addStretch(1);
    _version = new QPushButton(content);
    _version->setObjectName(QStringLiteral("versionText"));
    _version->setFlat(true);
    _version->setCursor(Qt::PointingHandCursor);
    connect(_version, &QPushButton::clicked, this, &DrawerPanel::_onVersionTapped);
    column->addWidget(_version, 0, Qt::AlignLeft);
}

void DrawerPanel::_onVersionTapped() {
    if (!_controller->onVersionTapped()) return;
    detach(promptAccessCode(parentWidget(), *_controller), kTag);
}

void DrawerPanel::_refresh() {
    const DrawerController& c = *_controller;
    _queueEntry->setBadge(DrawerController::queueBadge());
    const bool running = c.isMcpRunning();
    _mcpEntry->setTexts(running ? QStringLiteral("MCP Server: Running") : QStringLiteral("MCP Server: Off"),
                        running ? QStringLiteral("Listening on port 7891")
                                : QStringLiteral("Allow Claude Desktop to access notes"));
    _mcpEntry->setIconColor(running ? kRunningGreen : QColor());
    _mcpSwitch->setChecked(running);
    _devEntries->setVisible(c.devMode());
    _version->setText(c.versionText());
    _version->setAccessibleName(c.versionText());
}

void DrawerPanel::_restyle() {
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    _panel->setStyleSheet(
        QStringLiteral("#drawerPanel, #drawerContent, #drawerScroll { background: %1; }"
                       " #drawerDivider { background: %2; margin: 8px 16px; }"
                       " #versionText { color: %3; border: none; padding: 16px 24px; text-align: left; }")
            .arg(c.surfaceContainerLow.name(), c.outlineVariant.name(), c.onSurfaceVariant.name()));
    _brain->setFont(theme.iconFont(32));
    _brain->setStyleSheet(QStringLiteral("color: %1;").arg(c.primary.name()));
    _appName->setFont(theme.font(TextStyle::titleLarge));
    _appName->setStyleSheet(QStringLiteral("color: %1;").arg(c.onSurface.name()));
    _version->setFont(theme.font(TextStyle::bodySmall));
    update();
}

void DrawerPanel::open() {
    _openedAt.start();
    _paintPending = true;
    _refresh();
    setGeometry(parentWidget()->rect());
    _panel->setGeometry(0, 0, qMin(kPanelWidth, width()), height());
    // Under the message bars, as sheets are: a message of an entry stays readable.
    Overlay::raise(this);
    show();
    ClickGuard::surfaceChanged();
    setFocus();
}

void DrawerPanel::close() {
    if (isVisible()) ClickGuard::surfaceChanged();
    hide();
}

void DrawerPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::withAlpha(Theme::instance().colors().scrim, 0.32));
    if (std::exchange(_paintPending, false)) emit painted(_openedAt.nsecsElapsed());
}

void DrawerPanel::mousePressEvent(QMouseEvent* event) {
    if (!_panel->geometry().contains(event->position().toPoint())) close();
}

void DrawerPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool DrawerPanel::focusNextPrevChild(bool next) {
    // Tab goes round the drawer's own entries, never on to the screen behind the scrim.
    if (isVisible() && Overlay::cycleFocus(this, next)) return true;
    return QWidget::focusNextPrevChild(next);
}

bool DrawerPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        setGeometry(parentWidget()->rect());
        _panel->setGeometry(0, 0, qMin(kPanelWidth, width()), height());
    }
    return QWidget::eventFilter(watched, event);
}
