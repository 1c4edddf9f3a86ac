#include "Dialogs.h"

#include "Spinner.h"
#include "Theme.h"
#include "platform/Async.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kDialogMinWidth = 320;
constexpr int kDialogMaxWidth = 560;
constexpr int kDialogPadding = 24;

QString dialogStyle() {
    const ColorScheme& c = Theme::instance().colors();
    return QStringLiteral("QDialog { background: %1; } QLabel#dialogTitle { color: %2; } "
                          "QLabel#dialogMessage, QLabel#progressText { color: %3; }")
        .arg(c.surfaceContainerHigh.name(), c.onSurface.name(), c.onSurfaceVariant.name());
}
} // namespace

QCoro::Task<int> openDialog(QDialog* dialog) {
    Completion<int> done;
    QObject::connect(dialog, &QDialog::finished, dialog, [done, dialog](int code) mutable {
        dialog->deleteLater();
        done.complete(code);
    });
    QObject::connect(dialog, &QObject::destroyed,
                     [done]() mutable { done.complete(int(QDialog::Rejected)); });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    co_return co_await done;
}

KitDialog::KitDialog(QWidget* parent, const QString& objectName, const QString& title)
    : QDialog(parent ? parent->window() : nullptr) {
    setObjectName(objectName);
    setWindowTitle(title);
    setMinimumWidth(kDialogMinWidth);
    setMaximumWidth(kDialogMaxWidth);
    setStyleSheet(dialogStyle());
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
    auto* row = new QHBoxLayout(_buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::gap);
    row->addStretch(1);
    layout->addWidget(_buttons);
}

QPushButton* KitDialog::addButton(const QString& objectName, const QString& label, bool primary) {
    auto* button = new QPushButton(label, _buttons);
    button->setObjectName(objectName);
    button->setAccessibleName(label);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("primary", primary);
    button->setFlat(!primary);
    button->setAutoDefault(false);
    _buttons->layout()->addWidget(button);
    return button;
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
    : QDialog(context ? context->window() : nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("progressDialog"));
    setStyleSheet(dialogStyle());
    setMinimumWidth(kDialogMinWidth);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kDialogPadding, kDialogPadding, kDialogPadding, kDialogPadding);
    layout->setSpacing(kDialogPadding);
    auto* spinner = new Spinner(36, 4, this);
    spinner->setObjectName(QStringLiteral("progressSpinner"));
    layout->addWidget(spinner);
    _label = new QLabel(text, this);
    _label->setObjectName(QStringLiteral("progressText"));
    _label->setWordWrap(true);
    _label->setFont(Theme::instance().font(TextStyle::bodyLarge));
    layout->addWidget(_label, 1);
}

void ProgressDialog::setText(const QString& text) {
    _label->setText(text);
}

QString ProgressDialog::text() const {
    return _label->text();
}

void ProgressDialog::showModal() {
    setWindowModality(Qt::WindowModal);
    show();
}

void ProgressDialog::finish() {
    _finishing = true;
    hide();
    deleteLater();
}

void ProgressDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
    if (_finishing) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
}
