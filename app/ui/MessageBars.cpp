#include "MessageBars.h"

#include "Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <algorithm>

namespace {
constexpr qreal kTonalRadius = 10;
constexpr int kMaxWidth = 640;
constexpr int kFloatingMargin = 16;
constexpr const char* kStandAboveProperty = "lorelightMessageBarsAbove";
constexpr const char* kKeepClearProperty = "lorelightMessageBarsKeepClear";

QList<QPointer<QWidget>>& bottomBars() {
    static QList<QPointer<QWidget>> bars;
    return bars;
}
QList<QPointer<QWidget>>& keptClear() {
    static QList<QPointer<QWidget>> controls;
    return controls;
}
} // namespace

MessageBars::MessageBars(QWidget* window)
    : QWidget(window)
    , _window(window) {
    setObjectName(QStringLiteral("messageBars"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(Theme::margin, Theme::gap, Theme::gap, Theme::gap);
    layout->setSpacing(Theme::gap);
    _label = new QLabel(this);
    _label->setObjectName(QStringLiteral("messageBarText"));
    _label->setWordWrap(true);
    _button = new QPushButton(this);
    _button->setObjectName(QStringLiteral("messageBarAction"));
    _button->setFlat(true);
    _button->setCursor(Qt::PointingHandCursor);
    layout->addWidget(_label, 1);
    layout->addWidget(_button, 0);
    connect(_button, &QPushButton::clicked, this, [this]() {
        if (!_current) return;
        std::function<void()> action = _current->action;
        hideCurrent();
        if (action) action();
    });
    connect(&Theme::instance(), &Theme::changed, this, &MessageBars::_restyle);
    window->installEventFilter(this);
    hide();
}

void MessageBars::standAbove(QWidget* bottomBar) {
    bottomBar->setProperty(kStandAboveProperty, true);
    QList<QPointer<QWidget>>& bars = bottomBars();
    bars.removeAll(nullptr);
    bars.append(bottomBar);
}

void MessageBars::keepClear(QWidget* controls) {
    controls->setProperty(kKeepClearProperty, true);
    QList<QPointer<QWidget>>& list = keptClear();
    list.removeAll(nullptr);
    list.append(controls);
    // Its showing and moving place a bar that is already up again.
    if (MessageBars* bars = of(controls)) controls->installEventFilter(bars);
}

MessageBars* MessageBars::of(const QWidget* widget) {
    if (!widget) return nullptr;
    return widget->window()->findChild<MessageBars*>(QStringLiteral("messageBars"));
}

namespace {
// A bar that closes by itself holds its place until then; one that waits for its action does not.
bool closesByItself(const MessageBar& bar) {
    return bar.actionLabel.isEmpty() || bar.closeEvenWithAction;
}
} // namespace

void MessageBars::show(MessageBar bar) {
    // The same passing message again (each of a note's background tasks that finds the model
    // missing says so) would only hold back the ones after it: one showing or waiting says it.
    const auto sameMessage = [&bar](const MessageBar& other) {
        return bar.actionLabel.isEmpty() && other.actionLabel.isEmpty() && other.text == bar.text &&
               other.look == bar.look;
    };
    if ((_current && sameMessage(*_current)) || std::any_of(_queue.cbegin(), _queue.cend(), sameMessage)) {
        if (bar.onClosed) bar.onClosed();
        return;
    }
    if (_current && closesByItself(*_current)) {
        _queue.append(std::move(bar));
        return;
    }
    if (_current) {
        // Set aside, not closed: it comes back, action and all, once the newer bars have gone.
        _timer.cancel();
        _queue.prepend(*std::exchange(_current, std::nullopt));
    }
    _present(std::move(bar));
}

void MessageBars::replaceCurrent(MessageBar bar) {
    _timer.cancel();
    if (std::optional<MessageBar> old = std::exchange(_current, std::nullopt); old && old->onClosed)
        old->onClosed();
    _present(std::move(bar));
}

void MessageBars::clearAll() {
    const QList<MessageBar> dropped = std::exchange(_queue, {});
    for (const MessageBar& bar : dropped)
        if (bar.onClosed) bar.onClosed();
    hideCurrent();
}

void MessageBars::hideCurrent() {
    _timer.cancel();
    if (!_current) return;
    const std::function<void()> closed = _current->onClosed;
    _current.reset();
    QWidget::hide();
    if (closed) closed();
    emit currentChanged();
    _showNext();
}

void MessageBars::_showNext() {
    if (_current || _queue.isEmpty()) return;
    // Bars that close by themselves go first, in order; then the bars that wait for an action.
    qsizetype next = 0;
    while (next < _queue.size() && !closesByItself(_queue[next]))
        ++next;
    _present(_queue.takeAt(next < _queue.size() ? next : 0));
}

void MessageBars::_present(MessageBar bar) {
    _current = std::move(bar);
    _label->setText(_current->text);
    _button->setVisible(!_current->actionLabel.isEmpty());
    _button->setText(_current->actionLabel);
    _button->setAccessibleName(_current->actionLabel);
    // What the action acts on: "Dismiss" alone could be any bar's.
    _button->setAccessibleDescription(_current->text);
    _restyle();
    _place();
    QWidget::show();
    raise();
    const bool timed = _current->actionLabel.isEmpty() || _current->closeEvenWithAction;
    if (timed) {
        const auto duration = _current->duration.value_or(MessageBar::kDefaultDuration);
        _timer = Scheduler::instance().callLater(duration, this, [this]() { hideCurrent(); });
    }
    emit currentChanged();
}

void MessageBars::_restyle() {
    if (!_current) return;
    const ColorScheme& c = Theme::instance().colors();
    const bool error = _current->look == MessageBar::Look::error;
    const bool tonal = _current->look == MessageBar::Look::tonal;
    const QColor text = error ? c.onError : tonal ? c.onSurfaceVariant : c.onInverseSurface;
    const QColor action = error ? c.onError : tonal ? c.primary : c.inversePrimary;
    _label->setFont(Theme::instance().font(TextStyle::bodyMedium));
    _label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(text.name(QColor::HexArgb)));
    _button->setFont(Theme::instance().font(TextStyle::labelLarge));
    _button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 8px 12px; }")
            .arg(action.name(QColor::HexArgb)));
    update();
}

void MessageBars::_place() {
    if (!_window) return;
    const int available = _window->width() - 2 * kFloatingMargin;
    const int w = qMin(kMaxWidth, available);
    setFixedWidth(w);
    const int h = heightForWidth(w) > 0 ? heightForWidth(w) : sizeHint().height();
    const int x = (_window->width() - w) / 2;
    int y = _bottomEdge() - h - kFloatingMargin;
    for (const QPointer<QWidget>& controls : keptClear()) {
        if (!controls || !_window->isAncestorOf(controls)) continue;
        controls->installEventFilter(this);
        if (!controls->isVisible()) continue;
        const QRect place(controls->mapTo(_window, QPoint(0, 0)), controls->size());
        if (place.intersects(QRect(x, y, w, h))) y = qMax(0, place.top() - h - Theme::gap);
    }
    setGeometry(x, y, w, h);
}

int MessageBars::_bottomEdge() {
    int edge = _window->height();
    for (const QPointer<QWidget>& bar : bottomBars()) {
        if (!bar || !_window->isAncestorOf(bar)) continue;
        // Its showing, hiding and moving (a screen pushed over it, multi-select) place the bars
        // again; installing a filter twice keeps one.
        bar->installEventFilter(this);
        if (bar->isVisible()) edge = qMin(edge, bar->mapTo(_window, QPoint(0, 0)).y());
    }
    return edge;
}

bool MessageBars::eventFilter(QObject* watched, QEvent* event) {
    if (!_current) return QWidget::eventFilter(watched, event);
    if (watched == _window && event->type() == QEvent::Resize) {
        _place();
    } else if (watched != _window && (watched->property(kStandAboveProperty).toBool() ||
                                      watched->property(kKeepClearProperty).toBool())) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
            // After the change has settled: a widget being hidden may still count as shown.
            QMetaObject::invokeMethod(this, &MessageBars::_place, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MessageBars::paintEvent(QPaintEvent*) {
    if (!_current) return;
    const ColorScheme& c = Theme::instance().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const MessageBar::Look look = _current->look;
    p.setBrush(look == MessageBar::Look::error   ? c.error
               : look == MessageBar::Look::tonal ? c.surfaceContainerHighest
                                                 : c.inverseSurface);
    const qreal radius = look == MessageBar::Look::tonal ? kTonalRadius : Theme::chipRadius / 2.0;
    p.drawRoundedRect(rect(), radius, radius);
}
