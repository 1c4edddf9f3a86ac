#include "HostWindow.h"

#include "platform/PlatformInterfaces.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>

HostWindow::HostWindow(const QRect& geometry, QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("mainWindow"));
    setMinimumSize(kMinimumSize.boundedTo(geometry.size()));
    setGeometry(geometry);
    // No title text; the window manager keeps the title bar and its buttons.
    setWindowTitle(QStringLiteral(" "));
    // A screen reader names the window by the app, not by the blank title.
    setAccessibleName(QStringLiteral("Lorelight"));
}

QRect HostWindow::placement(const QRect& available, const std::optional<QRect>& remembered) {
    const QRect area = available.marginsRemoved(kFrameAllowance);
    const QSize wanted = remembered ? remembered->size() : kDefaultSize;
    const QSize size = wanted.expandedTo(kMinimumSize).boundedTo(area.size());
    if (!remembered) {
        QRect centred(QPoint(), size);
        centred.moveCenter(area.center());
        return centred;
    }
    const int x = std::clamp(remembered->x(), area.left(), area.right() + 1 - size.width());
    const int y = std::clamp(remembered->y(), area.top(), area.bottom() + 1 - size.height());
    return QRect(QPoint(x, y), size);
}

std::optional<HostWindow::Placement> HostWindow::remembered(const PreferenceStorePlugin& store) {
    const std::optional<QString> text = store.getString(QString::fromLatin1(kGeometryKey));
    if (!text) return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(text->toUtf8()).object();
    const QRect rect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                     o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt());
    if (rect.width() <= 0 || rect.height() <= 0) return std::nullopt;
    return Placement{rect, o.value(QStringLiteral("maximized")).toBool()};
}

HostWindow::Placement HostWindow::startPlacement(const PreferenceStorePlugin* store) {
    const std::optional<Placement> last = store ? remembered(*store) : std::nullopt;
    QScreen* screen = last ? QGuiApplication::screenAt(last->geometry.center()) : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    if (!last) return {placement(available, std::nullopt), false};
    return {placement(available, last->geometry), last->maximized};
}

void HostWindow::setRoot(QWidget* root) {
    const QRect frame = geometry();
    setCentralWidget(root);
    setGeometry(frame);
}

void HostWindow::rememberIn(PreferenceStorePlugin* store) {
    _store = store;
}

void HostWindow::saveGeometryTo(PreferenceStorePlugin& store) const {
    // A maximised window keeps the place it goes back to.
    const QRect normal = isMaximized() ? normalGeometry() : geometry();
    const QJsonObject o{{QStringLiteral("x"), normal.x()},
                        {QStringLiteral("y"), normal.y()},
                        {QStringLiteral("width"), normal.width()},
                        {QStringLiteral("height"), normal.height()},
                        {QStringLiteral("maximized"), isMaximized()}};
    store.setString(QString::fromLatin1(kGeometryKey),
                    QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

void HostWindow::closeEvent(QCloseEvent* event) {
    if (_store) saveGeometryTo(*_store);
    QMainWindow::closeEvent(event);
}
