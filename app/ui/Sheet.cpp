/*
 * Shows content in a bottom panel over a dimming scrim that covers the whole host, as a modal
 * overlay whose open call awaits a result. open makes the sheet, places and raises it and waits
 * for the result that finish completes. close, dismiss, Escape, a click on the scrim, a drag down
 * on the handle and the popping of the screen it opened over all end in finish, which acts only
 * once. The sheet filters its window's resize events to stay in place and its handle's mouse
 * events to change its height fraction, and while a navigator screen covers the one it opened
 * over, it hides.
 */
#include "Sheet.h"

#include "Accessibility.h"
#include "ClickGuard.h"
#include "Navigator.h"
#include "Overlay.h"
#include "StillShown.h"
#include "Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
constexpr int kHandleWidth = 40;
constexpr int kHandleHeight = 4;
constexpr int kHandleArea = 22;
// On wider windows the panel keeps this width and is centred.
constexpr int kMaxPanelWidth = 720;
constexpr double kScrimOpacity = 0.32;
constexpr double kHandleOpacity = 0.15;

// The panel: the sheet's surface with its rounded top corners.
class SheetPanel : public QWidget {
public:
    SheetPanel(int radius, QWidget* parent)
        : QWidget(parent)
        , _radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal r = _radius;
        QPainterPath path;
        const QRectF box = rect();
        // The path starts and ends at the bottom edge, so only the top two corners are rounded.
        path.moveTo(box.left(), box.bottom() + 1);
        path.lineTo(box.left(), box.top() + r);
        // Angles run anticlockwise from three o'clock: from 180 sweeping -90 draws the top-left
        // quarter, and from 90 sweeping -90 the top-right.
        path.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 180, -90);
        path.lineTo(box.right() - r, box.top());
        path.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
        path.lineTo(box.right() + 1, box.bottom() + 1);
        path.closeSubpath();
        painter.fillPath(path, Theme::instance().colors().surface);
    }

private:
    int _radius;
};

class SheetHandle : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {kHandleWidth, kHandleArea}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bar((width() - kHandleWidth) / 2.0, (height() - kHandleHeight) / 2.0, kHandleWidth,
                         kHandleHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withAlpha(Theme::instance().colors().onSurface, kHandleOpacity));
        painter.drawRoundedRect(bar, kHandleHeight / 2.0, kHandleHeight / 2.0);
    }
};
} // namespace

Sheet::Sheet(QWidget* window, QWidget* content, SheetOptions options)
    : QWidget(window)
    , _window(window)
    , _content(content)
    , _options(std::move(options))
    , _fraction(_options.heightFraction) {
    setObjectName(_options.objectName);
    Accessibility::setCovering(this);
    setFocusPolicy(Qt::StrongFocus);
    _panel = new SheetPanel(options.cornerRadius, this);
    _panel->setObjectName(QStringLiteral("sheetPanel"));
    auto* layout = new QVBoxLayout(_panel);
    // Without a handle the content starts Theme::margin down; _place counts the same space in a
    // fitted height.
    layout->setContentsMargins(0, _options.showHandle ? 0 : Theme::margin, 0, 0);
    layout->setSpacing(0);
    if (_options.showHandle) {
        _handle = new SheetHandle(_panel);
        _handle->setObjectName(QStringLiteral("sheetHandle"));
        _handle->setCursor(Qt::SizeVerCursor);
        // The handle's mouse events drive height drags in eventFilter.
        _handle->installEventFilter(this);
        layout->addWidget(_handle);
    }
    content->setParent(_panel);
    layout->addWidget(content, 1);
    // Window resizes reach eventFilter, which places the sheet again.
    window->installEventFilter(this);
    Navigator& navigator = Navigator::instance();
    // Only a sheet opened over a screen of the same window follows the navigator; any other sheet
    // stays open whatever the stack does.
    if (Screen* top = navigator.top(); top && top->window() == window->window()) {
        _screen = top;
        connect(&navigator, &Navigator::topChanged, this, &Sheet::_followScreen);
    }
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    connect(&Theme::instance(), &Theme::changed, _panel, qOverload<>(&QWidget::update));
}

QCoro::Task<QVariant> Sheet::open(QWidget* context, QWidget* content, SheetOptions options) {
    // Under the message bars: a failure inside a sheet is shown over it.
    QWidget* window = Overlay::host(context);
    auto* sheet = new Sheet(window, content, std::move(options));
    // Kept in a local so the await below does not read from the sheet, which finish schedules for
    // deletion.
    Completion<QVariant> result = sheet->_result;
    sheet->_place();
    sheet->show();
    Overlay::raise(sheet);
    ClickGuard::surfaceChanged();
    content->setFocus(Qt::OtherFocusReason);
    // Content that takes no focus leaves it on the sheet, so Escape and Tab still reach the
    // sheet's handlers.
    if (!content->hasFocus()) sheet->setFocus(Qt::OtherFocusReason);
    co_return co_await result;
}

Sheet* Sheet::of(QWidget* inside) {
    for (QWidget* w = inside; w; w = w->parentWidget())
        if (auto* sheet = qobject_cast<Sheet*>(w)) return sheet;
    return nullptr;
}

Sheet* Sheet::top(const QWidget* context) {
    if (!context) return nullptr;
    Sheet* found = nullptr;
    // The last Sheet in the host's child list is taken as the top one; sheets already finishing
    // are skipped while they wait for deletion.
    for (QObject* child : Overlay::host(context)->children())
        if (auto* sheet = qobject_cast<Sheet*>(child); sheet && !sheet->_closing) found = sheet;
    return found;
}

void Sheet::close(QWidget* inside, QVariant result) {
    if (Sheet* sheet = of(inside)) sheet->finish(std::move(result));
}

void Sheet::dismiss() {
    if (_options.dismissible) finish(QVariant());
}

void Sheet::finish(QVariant result) {
    // Later calls do nothing, so a second close or dismiss never completes the result again.
    if (_closing) return;
    _closing = true;
    hide();
    ClickGuard::surfaceChanged();
    // The window's resizes stop reaching a sheet that is waiting for deletion.
    if (_window) _window->removeEventFilter(this);
    deleteLater();
    // The awaiting caller runs on from here and may open the next sheet at once.
    _result.complete(std::move(result));
}

void Sheet::_followScreen() {
    if (_closing) return;
    // A deleted or popped screen means it has left the stack, so the sheet closes with no result.
    // Navigator sets the popped property before it emits topChanged, so the check already sees it
    // here.
    if (!_screen || _screen->property(Navigator::kPoppedProperty).toBool()) {
        finish(QVariant());
        return;
    }
    const bool onTop = Navigator::instance().top() == _screen;
    // While a pushed screen covers its own, the sheet hides; it shows and rises again once that
    // screen is back on top.
    setVisible(onTop);
    if (onTop) Overlay::raise(this);
}

void Sheet::setHeightFraction(double fraction) {
    _fraction = fraction;
    _place();
}

void Sheet::_place() {
    if (!_window) return;
    // The sheet covers the whole host as the scrim; only the panel gets the computed size.
    setGeometry(_window->rect());
    const int width = std::min(_window->width(), kMaxPanelWidth);
    const int cap = int(_window->height() * _fraction);
    int height = cap;
    if (_options.fitContent && _content) {
        const int handle = _handle ? _handle->sizeHint().height() : Theme::margin;
        const int wanted =
            _content->hasHeightForWidth() ? _content->heightForWidth(width) : _content->sizeHint().height();
        // Example: a 1000 px window at fraction 0.5 caps the panel at 500; fitted content wanting
        // 300 under a 22 px handle gets 322.
        height = std::min(cap, wanted + handle);
    }
    _panel->setGeometry((_window->width() - width) / 2, _window->height() - height, width, height);
}

bool Sheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::Resize) {
        _place();
    } else if (watched == _handle) {
        // Other events on the handle pass through untouched.
        const auto* mouse = dynamic_cast<const QMouseEvent*>(event);
        if (!mouse) return QWidget::eventFilter(watched, event);
        const bool draggable = _options.minFraction < _options.maxFraction;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // Global positions keep the reference steady while the panel moves under the mouse.
            _dragStartY = int(mouse->globalPosition().y());
            _dragStartFraction = _fraction;
            return true;
        case QEvent::MouseMove:
            if (_dragStartY >= 0 && draggable && _window && _window->height() > 0) {
                const double moved = (mouse->globalPosition().y() - _dragStartY) / _window->height();
                // Example: starting at 0.5 in an 800 px window, a 200 px drag down gives moved
                // 0.25 and a fraction of 0.25; the 0.05 floor keeps some panel showing.
                _fraction = std::clamp(_dragStartFraction - moved, 0.05, _options.maxFraction);
                _place();
            }
            return true;
        case QEvent::MouseButtonRelease: {
            if (_dragStartY < 0) return true;
            _dragStartY = -1;
            const double lower = draggable ? _options.minFraction : _options.heightFraction;
            // Letting go more than 0.1 below the lowest fraction dismisses. Example: with
            // minFraction 0.3, a release at 0.15 dismisses and one at 0.25 snaps back to 0.3.
            if (_options.dismissible && _fraction < lower - 0.1) {
                dismiss();
            } else if (draggable) {
                _fraction = std::clamp(_fraction, _options.minFraction, _options.maxFraction);
                _place();
            } else {
                // A sheet that cannot be resized returns to its set height.
                _fraction = _options.heightFraction;
                _place();
            }
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Sheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::withAlpha(Theme::instance().colors().scrim, kScrimOpacity));
}

void Sheet::mousePressEvent(QMouseEvent* event) {
    // A press on the scrim outside the panel dismisses; it is accepted either way, so it never
    // reaches the widgets beneath.
    if (!_panel->geometry().contains(event->position().toPoint())) dismiss();
    event->accept();
}

bool Sheet::focusNextPrevChild(bool next) {
    // While closing or hidden, focus moves as usual; otherwise Tab cycles inside the sheet and
    // true is returned even when it holds no control, so focus never leaves.
    if (_closing || !isVisible()) return QWidget::focusNextPrevChild(next);
    Overlay::cycleFocus(this, next);
    return true;
}

void Sheet::keyPressEvent(QKeyEvent* event) {
    // Escape is accepted even when the sheet is not dismissible, so it never reaches the widgets
    // beneath.
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
