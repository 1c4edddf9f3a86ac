// The Google Drive dialog: built from SyncDialogController's state on each change of the sync
// state holder; its buttons go to DriveActions.

#include "DriveActions.h"
#include "DriveDialogs.h"
#include "SyncDialogController.h"
#include "platform/Async.h"
#include "services/sync/SyncProvider.h"
#include "ui/Dialogs.h"
#include "ui/IconButton.h"
#include "ui/IconLabel.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString kTag = QStringLiteral("DriveDialog");

struct SyncDialogParts {
    QLabel* intro;
    QLabel* email;
    QWidget* folderRow;
    QLabel* folder;
    QWidget* progressRow;
    QLabel* progress;
    QLabel* lastSync;
    QLabel* counts;
    QLabel* error;
    QPushButton* action;
    IconButton* menu;
};

QLabel* line(QWidget* parent, const QString& name, TextStyle style) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(Theme::instance().font(style));
    return label;
}

QLabel* iconLabel(QWidget* parent, const QString& icon) {
    auto* label = new IconLabel(icon, parent);
    label->setFont(Theme::instance().iconFont(20));
    return label;
}

void refresh(const SyncDialogController& c, const SyncDialogParts& w) {
    const ColorScheme& colors = Theme::instance().colors();
    const bool in = c.signedIn();
    w.intro->setVisible(!in);
    w.email->setVisible(in);
    w.folderRow->setVisible(in);
    w.menu->setVisible(in);
    w.menu->setEnabled(c.menuEnabled());
    if (in) {
        w.email->setText(c.email());
        const auto folder = c.folderName();
        w.folder->setText(folder.value_or(QStringLiteral("No folder selected")));
        w.folder->setStyleSheet(
            QStringLiteral("color: %1;").arg((folder ? colors.onSurface : colors.onSurfaceVariant).name()));
    }
    const bool syncing = in && c.syncing();
    w.progressRow->setVisible(syncing);
    w.progress->setText(c.progressText());
    w.lastSync->setVisible(in && !syncing);
    w.lastSync->setText(c.lastSyncText());
    const auto counts = c.countsText();
    w.counts->setVisible(in && !syncing && counts.has_value());
    w.counts->setText(counts.value_or(QString()));
    const auto error = in ? c.errorText() : std::nullopt;
    w.error->setVisible(error.has_value());
    w.error->setText(error.value_or(QString()));
    w.action->setText(c.actionLabel());
    w.action->setAccessibleName(c.actionLabel());
}

QString menuLabel(const QString& value) {
    if (value == SyncDialogController::kForceSync) return QStringLiteral("Force full sync");
    if (value == SyncDialogController::kDisconnect) return QStringLiteral("Disconnect folder");
    return QStringLiteral("Sign out");
}
} // namespace

QDialog* showSyncDialog(QWidget* context, DriveActions& actions) {
    auto* dialog = new KitDialog(context, QStringLiteral("syncDialog"), QString());
    auto* controller = new SyncDialogController(actions.sync(), dialog);
    const ColorScheme& colors = Theme::instance().colors();

    QVBoxLayout* column = dialog->bodyLayout();
    column->setSpacing(Theme::gap);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(Theme::gap + Theme::gap / 2);
    QLabel* cloud = iconLabel(dialog->body(), QStringLiteral("cloud"));
    cloud->setFont(Theme::instance().iconFont(28));
    cloud->setStyleSheet(QStringLiteral("color: %1;").arg(colors.primary.name()));
    titleRow->addWidget(cloud);
    QLabel* title = line(dialog->body(), QStringLiteral("dialogTitle"), TextStyle::headlineSmall);
    title->setText(QStringLiteral("Google Drive"));
    titleRow->addWidget(title, 1);
    auto* menu = new IconButton(QStringLiteral("syncMenuButton"), QStringLiteral("more_vert"),
                                QStringLiteral("More"), dialog->body());
    titleRow->addWidget(menu);
    column->addLayout(titleRow);

    SyncDialogParts w{};
    w.menu = menu;
    w.intro = line(dialog->body(), QStringLiteral("dialogMessage"), TextStyle::bodyMedium);
    w.intro->setText(QStringLiteral("Sync your notes across devices with Google Drive."));
    w.intro->setWordWrap(true);
    column->addWidget(w.intro);
    w.email = line(dialog->body(), QStringLiteral("syncEmail"), TextStyle::bodyLarge);
    column->addWidget(w.email);
    w.folderRow = new QWidget(dialog->body());
    auto* folderLayout = new QHBoxLayout(w.folderRow);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    folderLayout->setSpacing(Theme::gap);
    QLabel* folderIcon = iconLabel(w.folderRow, QStringLiteral("folder"));
    folderIcon->setStyleSheet(QStringLiteral("color: %1;").arg(colors.onSurfaceVariant.name()));
    folderLayout->addWidget(folderIcon);
    w.folder = line(w.folderRow, QStringLiteral("syncFolder"), TextStyle::bodyMedium);
    folderLayout->addWidget(w.folder, 1);
    column->addWidget(w.folderRow);
    w.progressRow = new QWidget(dialog->body());
    auto* progressLayout = new QHBoxLayout(w.progressRow);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(Theme::gap);
    progressLayout->addWidget(new Spinner(16, 2, w.progressRow));
    w.progress = line(w.progressRow, QStringLiteral("syncProgress"), TextStyle::bodySmall);
    progressLayout->addWidget(w.progress, 1);
    column->addWidget(w.progressRow);
    w.lastSync = line(dialog->body(), QStringLiteral("syncLastSynced"), TextStyle::bodySmall);
    w.counts = line(dialog->body(), QStringLiteral("syncCounts"), TextStyle::bodySmall);
    w.error = line(dialog->body(), QStringLiteral("syncError"), TextStyle::bodySmall);
    w.error->setWordWrap(true);
    w.error->setStyleSheet(QStringLiteral("color: %1;").arg(colors.error.name()));
    for (QLabel* l : {w.lastSync, w.counts})
        l->setStyleSheet(QStringLiteral("color: %1;").arg(colors.onSurfaceVariant.name()));
    for (QLabel* l : {w.lastSync, w.counts, w.error})
        column->addWidget(l);

    // No close button: a click beside the dialog closes it.
    w.action = dialog->addButton(QStringLiteral("syncAction"), QString(), true);

    QPointer<DriveActions> act(&actions);
    QObject::connect(w.action, &QPushButton::clicked, dialog, [dialog, controller, act]() {
        if (!act) return;
        switch (controller->action()) {
        case SyncDialogController::Action::signIn:
            dialog->reject();
            detach(act->signIn(), kTag);
            break;
        case SyncDialogController::Action::selectFolder:
            dialog->reject();
            detach(act->folderPickerFlow(), kTag);
            break;
        case SyncDialogController::Action::cancel:
            act->cancel();
            break;
        case SyncDialogController::Action::syncNow:
            detach(act->syncNow(), kTag);
            break;
        }
    });
    QObject::connect(menu, &QAbstractButton::clicked, dialog, [dialog, controller, menu, act]() {
        auto* popup = new QMenu(dialog);
        popup->setObjectName(QStringLiteral("syncMenu"));
        popup->setAttribute(Qt::WA_DeleteOnClose);
        for (const QString& value : controller->menuItems()) {
            QAction* item = popup->addAction(menuLabel(value));
            item->setObjectName(value);
            item->setData(value);
        }
        QObject::connect(popup, &QMenu::triggered, dialog, [dialog, act](QAction* item) {
            if (!act) return;
            const QString value = item->data().toString();
            if (value == SyncDialogController::kForceSync) {
                detach(act->forceFullSync(), kTag);
            } else if (value == SyncDialogController::kDisconnect) {
                dialog->reject();
                act->disconnectFolder();
            } else {
                dialog->reject();
                detach(act->signOut(), kTag);
            }
        });
        popup->popup(menu->mapToGlobal(QPoint(0, menu->height())));
    });
    QObject::connect(controller, &SyncDialogController::changed, dialog,
                     [controller, w]() { refresh(*controller, w); });
    // The controller is the dialog's own: a close pending for a dialog already gone never fires.
    QObject::connect(controller, &SyncDialogController::closeRequested, dialog, &QDialog::reject);
    refresh(*controller, w);
    detach([](QDialog* d) -> QCoro::Task<void> { co_await openDialog(d); }(dialog), kTag);
    return dialog;
}
