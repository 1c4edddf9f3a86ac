#include "Dialogs.h"

#include "Accessibility.h"
#include "ClickGuard.h"
#include "Overlay.h"
#include "Spinner.h"
#include "Theme.h"
#include "platform/Async.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kDialogMinWidth = 320;
constexpr int kDialogMaxWidth = 560;
constexpr int kDialogPadding = 24;
// The least room kept between a dialog and the window's edges.
constexpr int kScrimMargin = 24;
constexpr double kScrimOpacity = 0.32;

QString dialogStyle() {
    const ColorScheme& c = Theme::instance().colors();
    return QStringLiteral("QLabel#dialogTitle { color: %1; } "
                          "QLabel#dialogMessage, QLabel#progressText { color: %2; }")
        .arg(c.onSurface.name(), c.onSurfaceVariant.name());
}

// The shade over the window behind a dialog. It keeps the dialog centred as the window and the
// dialog's content change size; a click on it dismisses a dismissible dialog.
class DialogScrim : public QWidget {
public:
    explicit DialogScrim(QWidget* host)
        : QWidget(host)
        , _host(host) {
        setObjectName(QStringLiteral("dialogScrim"));
        Accessibility::setCovering(this);
        auto* layout = new QGridLayout(this);
        layout->setContentsMargins(kScrimMargin, kScrimMargin, kScrimMargin, kScrimMargin);
        host->installEventFilter(this);
        setGeometry(host->rect());
        connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
        hide();
    }

    void hold(KitDialog* dialog) {
        _dialog = dialog;
        static_cast<QGridLayout*>(layout())->addWidget(dialog, 0, 0, Qt::AlignCenter);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _host && event->type() == QEvent::Resize) setGeometry(_host->rect());
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::withAlpha(Theme::instance().colors().scrim, kScrimOpacity));
    }
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        if (_dialog && _dialog->isDismissible() && !_dialog->geometry().contains(event->position().toPoint()))
            _dialog->reject();
    }

private:
    QPointer<QWidget> _host;
    QPointer<KitDialog> _dialog;
};
} // namespace

QCoro::Task<int> openDialog(QDialog* dialog) {
    Completion<int> done;
    QObject::connect(dialog, &QDialog::finished, dialog, [done, dialog](int code) mutable {
        dialog->deleteLater();
        done.complete(code);
    });
    QObject::connect(dialog, &QObject::destroyed,
                     [done]() mutable { done.complete(int(QDialog::Rejected)); });
    if (dialog->isWindow()) {
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
    } else {
        // Inside the window the scrim is what keeps the rest out of reach.
        dialog->setResult(0);
        dialog->show();
    }
    co_return co_await done;
}

KitDialog::KitDialog(QWidget* parent, const QString& objectName, const QString& title)
    : QDialog(parent ? parent->window() : nullptr) {
    setObjectName(objectName);
    setWindowTitle(title);
    setAccessibleName(title);
    setMinimumWidth(kDialogMinWidth);
    setMaximumWidth(kDialogMaxWidth);
    setStyleSheet(dialogStyle());
    if (QWidget* host = Overlay::host(parent)) {
        auto* scrim = new DialogScrim(host);
        _scrim = scrim;
        setParent(scrim, Qt::Widget);
        scrim->hold(this);
        // Shown by its own open() or show(), not along with the scrim.
        QDialog::setVisible(false);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kDialogPadding, kDialogPadding, kDialogPadding, kDialogPadding);
    layout->setSpacing(Theme::margin);
    _title = new QLabel(title, this);
    _title->setObjectName(QStringLiteral("dialogTitle"));
    _title->setFont(Theme::instance().font(TextStyle::headlineSmall));
    _title->setWordWrap(true);
    _title->setVisible(!title.isEmpty());
    layout->addWidget(_title);
    _body = new QWidget(this);
    _body->setObjectName(QStringLiteral("dialogBody"));
    _bodyLayout = new QVBoxLayout(_body);
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_body, 1);
    _buttons = new QWidget(this);
    _buttons->setObjectName(QStringLiteral("dialogButtons"));
    auto* row = new QHBoxLayout(_buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::gap);
    row->addStretch(1);
    layout->addWidget(_buttons);
    _buttons->hide();
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        setStyleSheet(dialogStyle());
        update();
    });
}

KitDialog::~KitDialog() {
    if (_scrim) _scrim->deleteLater();
}

QPushButton* KitDialog::addButton(const QString& objectName, const QString& label, bool primary) {
    auto* button = new QPushButton(label, _buttons);
    button->setObjectName(objectName);
    button->setAccessibleName(label);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("filled", primary);
    button->setFlat(!primary);
    button->setAutoDefault(false);
    _buttons->layout()->addWidget(button);
    _buttons->show();
    return button;
}

void KitDialog::setVisible(bool visible) {
    if (!_scrim || visible == isVisible()) {
        QDialog::setVisible(visible);
        return;
    }
    ClickGuard::surfaceChanged();
    if (visible) {
        QWidget* before = QApplication::focusWidget();
        _focusBefore = before && before != this && !isAncestorOf(before) ? before : nullptr;
        _scrim->show();
        Overlay::raise(_scrim);
        QDialog::setVisible(true);
        _scrim->layout()->activate();
        // The control the opener focused, else the dialog itself, so Escape and Tab reach it.
        QWidget* target = focusWidget();
        if (!target || !isAncestorOf(target) || !target->isVisible()) target = this;
        target->setFocus(Qt::OtherFocusReason);
        return;
    }
    const QWidget* focused = QApplication::focusWidget();
    if (focused && (focused == this || isAncestorOf(focused)) && _focusBefore && _focusBefore->isVisible() &&
        _focusBefore->isEnabled())
        _focusBefore->setFocus(Qt::OtherFocusReason);
    QDialog::setVisible(false);
    _scrim->hide();
}

void KitDialog::paintEvent(QPaintEvent*) {
    if (isWindow()) {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::instance().colors().surfaceContainerHigh);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), Theme::dialogRadius, Theme::dialogRadius);
    painter.fillPath(path, Theme::instance().colors().surfaceContainerHigh);
}

void KitDialog::showEvent(QShowEvent* event) {
    // A dialog that draws its own title row is named by that title, as the others are by theirs.
    if (accessibleName().isEmpty())
        for (const QLabel* label : findChildren<QLabel*>(QStringLiteral("dialogTitle")))
            if (!label->text().isEmpty()) {
                setAccessibleName(label->text());
                break;
            }
    // QDialog would place itself as a window relative to its parent; the scrim's layout places it.
    if (isWindow())
        QDialog::showEvent(event);
    else
        QWidget::showEvent(event);
}

void KitDialog::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel) && !_dismissible) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool KitDialog::focusNextPrevChild(bool next) {
    // While shown, Tab goes round the dialog's own controls; hidden, the focus may leave it.
    if (isWindow() || !isVisible()) return QDialog::focusNextPrevChild(next);
    Overlay::cycleFocus(this, next);
    return true;
}

QCoro::Task<bool> confirmDialog(QWidget* context, QString title, QString message, QString confirmLabel,
                                QString cancelLabel, bool destructive) {
    auto* dialog = new KitDialog(context, QStringLiteral("confirmDialog"), title);
    QVBoxLayout* body = dialog->bodyLayout();
    auto* text = new QLabel(message, dialog->body());
    text->setObjectName(QStringLiteral("dialogMessage"));
    text->setWordWrap(true);
    text->setFont(Theme::instance().font(TextStyle::bodyMedium));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(text);
    QPushButton* cancel = dialog->addButton(QStringLiteral("dialogCancel"), cancelLabel);
    QPushButton* confirm = dialog->addButton(QStringLiteral("dialogConfirm"), confirmLabel, true);
    if (destructive) {
        const ColorScheme& c = Theme::instance().colors();
        confirm->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }")
                                   .arg(c.error.name(), c.onError.name()));
    }
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    const int code = co_await openDialog(dialog);
    co_return code == QDialog::Accepted;
}

ProgressDialog::ProgressDialog(QWidget* context, const QString& text)
    : KitDialog(context, QStringLiteral("progressDialog"), QString()) {
    setDismissible(false);
    setAccessibleName(text);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kDialogPadding);
    auto* spinner = new Spinner(36, 4, body());
    spinner->setObjectName(QStringLiteral("progressSpinner"));
    row->addWidget(spinner);
    _label = new QLabel(text, body());
    _label->setObjectName(QStringLiteral("progressText"));
    _label->setWordWrap(true);
    _label->setFont(Theme::instance().font(TextStyle::bodyLarge));
    row->addWidget(_label, 1);
    bodyLayout()->addLayout(row);
}

void ProgressDialog::setText(const QString& text) {
    _label->setText(text);
    setAccessibleName(text);
}

QString ProgressDialog::text() const {
    return _label->text();
}

void ProgressDialog::showModal() {
    if (isWindow()) setWindowModality(Qt::WindowModal);
    show();
}

void ProgressDialog::finish() {
    _finishing = true;
    hide();
    deleteLater();
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
    if (_finishing) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
}
