// The folder picker: the path header with back and new-folder buttons, the subfolders of the
// current folder (or a spinner, "Error loading folders" with the listing's error, "No subfolders
// here"), and the choose button. It cannot be closed by a click outside it.

#include "DriveDialogs.h"
#include "FolderPickerController.h"
#include "platform/Async.h"
#include "ui/Dialogs.h"
#include "ui/IconButton.h"
#include "ui/Icons.h"
#include "ui/MessageBars.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
const QString kTag = QStringLiteral("FolderPicker");
constexpr int kBodyMinHeight = 80;
constexpr double kBodyMaxShare = 0.45;
constexpr int kRowHeight = 44;
constexpr int kBodyRowsShown = 5;

// Asks for a new folder's name; the trimmed name, nothing when cancelled.
QCoro::Task<std::optional<QString>> askFolderName(QWidget* context) {
    auto* dialog = new KitDialog(context, QStringLiteral("newFolderDialog"), QStringLiteral("New folder"));
    QVBoxLayout* column = dialog->bodyLayout();
    auto* field = new QLineEdit(dialog->body());
    field->setObjectName(QStringLiteral("newFolderName"));
    field->setAccessibleName(QStringLiteral("Folder name"));
    field->setPlaceholderText(QStringLiteral("Folder name"));
    column->addWidget(field);
    QPushButton* cancel = dialog->addButton(QStringLiteral("newFolderCancel"), QStringLiteral("Cancel"));
    QPushButton* create =
        dialog->addButton(QStringLiteral("newFolderCreate"), QStringLiteral("Create"), true);
    QString name;
    auto accept = [dialog, field, &name]() {
        const QString trimmed = field->text().trimmed();
        if (trimmed.isEmpty()) return;
        name = trimmed;
        dialog->accept();
    };
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(create, &QPushButton::clicked, dialog, accept);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, accept);
    field->setFocus();
    const int code = co_await openDialog(dialog);
    if (code != QDialog::Accepted) co_return std::nullopt;
    co_return name;
}

// An icon inside a row, drawn from the theme; clicks go through to the row.
class Glyph : public QWidget {
public:
    Glyph(const QString& icon, QWidget* parent)
        : QWidget(parent)
        , _icon(icon) {
        setFixedSize(20, 20);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        Icons::draw(p, rect(), _icon, Theme::instance().colors().onSurfaceVariant);
    }

private:
    QString _icon;
};

// A theme glyph as a button icon, tinted like the button's text when enabled and when disabled.
QPixmap glyphPixmap(const QString& name, const QColor& color) {
    const qreal ratio = qGuiApp->devicePixelRatio();
    QPixmap pixmap(QSize(18, 18) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    Icons::draw(p, QRectF(0, 0, 18, 18), name, color);
    return pixmap;
}

QIcon glyphIcon(const QString& name, const QColor& color, const QColor& disabled) {
    QIcon icon(glyphPixmap(name, color));
    icon.addPixmap(glyphPixmap(name, disabled), QIcon::Disabled);
    return icon;
}

struct PickerParts {
    IconButton* back;
    QLabel* path;
    Spinner* creating;
    IconButton* newFolder;
    QScrollArea* scroll;
    QWidget* list;
    QVBoxLayout* rows;
    Spinner* loading;
    QWidget* errorBox;
    QLabel* errorDetail;
    QLabel* empty;
    QPushButton* choose;
};

class PickerDialog : public KitDialog {
public:
    PickerDialog(QWidget* context, SyncProvider& sync)
        : KitDialog(context, QStringLiteral("folderPicker"), QString())
        , controller(new FolderPickerController(sync, this)) {
        // Only its own buttons close the picker, never a click beside it.
        setDismissible(false);
        _build();
        connect(controller, &FolderPickerController::changed, this, [this] { _refresh(); });
        _refresh();
    }
    FolderPickerController* controller;
    std::optional<DriveFolder> chosen;

private:
    void _build();
    void _refresh();
    void _createFolder();
    PickerParts w{};
};

void PickerDialog::_build() {
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    QVBoxLayout* column = bodyLayout();
    column->setSpacing(Theme::gap);

    auto* header = new QHBoxLayout;
    header->setSpacing(Theme::gap);
    w.back = new IconButton(QStringLiteral("pickerBack"), QStringLiteral("arrow_back"),
                            QStringLiteral("Back"), body());
    header->addWidget(w.back, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Choose a sync folder"), body());
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setFont(theme.font(TextStyle::titleLarge));
    titles->addWidget(title);
    w.path = new QLabel(body());
    w.path->setObjectName(QStringLiteral("pickerPath"));
    w.path->setFont(theme.font(TextStyle::bodySmall));
    w.path->setStyleSheet(QStringLiteral("color: %1;").arg(c.onSurfaceVariant.name()));
    w.path->setMinimumWidth(1);
    titles->addWidget(w.path);
    header->addLayout(titles, 1);
    w.creating = new Spinner(20, 2, body());
    w.creating->setObjectName(QStringLiteral("pickerCreating"));
    header->addWidget(w.creating, 0, Qt::AlignTop);
    w.newFolder = new IconButton(QStringLiteral("pickerNewFolder"), QStringLiteral("create_new_folder"),
                                 QStringLiteral("New folder here"), body());
    header->addWidget(w.newFolder, 0, Qt::AlignTop);
    column->addLayout(header);

    w.scroll = new QScrollArea(body());
    w.scroll->setObjectName(QStringLiteral("pickerBody"));
    w.scroll->setWidgetResizable(true);
    w.scroll->setFrameShape(QFrame::NoFrame);
    const int windowHeight = parentWidget() ? parentWidget()->height() : 800;
    // At least 80 px, at most its share of the window; five rows when the window allows.
    const int maxBody = qMax(kBodyMinHeight, int(windowHeight * kBodyMaxShare));
    w.scroll->setMinimumHeight(qMin(maxBody, kBodyRowsShown * kRowHeight));
    w.scroll->setMaximumHeight(maxBody);
    setMinimumWidth(440);
    auto* inner = new QWidget(w.scroll);
    inner->setObjectName(QStringLiteral("pickerInner"));
    auto* innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(0, 0, 0, 0);
    innerColumn->setSpacing(0);
    w.loading = new Spinner(28, 3, inner);
    w.loading->setObjectName(QStringLiteral("pickerLoading"));
    innerColumn->addWidget(w.loading, 0, Qt::AlignCenter);
    w.errorBox = new QWidget(inner);
    w.errorBox->setObjectName(QStringLiteral("pickerError"));
    auto* errorColumn = new QVBoxLayout(w.errorBox);
    auto* errorTitle = new QLabel(QStringLiteral("Error loading folders"), w.errorBox);
    errorTitle->setFont(theme.font(TextStyle::bodyLarge));
    errorTitle->setStyleSheet(QStringLiteral("color: %1;").arg(c.error.name()));
    errorColumn->addWidget(errorTitle, 0, Qt::AlignHCenter);
    w.errorDetail = new QLabel(w.errorBox);
    w.errorDetail->setObjectName(QStringLiteral("pickerErrorDetail"));
    w.errorDetail->setWordWrap(true);
    w.errorDetail->setAlignment(Qt::AlignCenter);
    w.errorDetail->setFont(theme.font(TextStyle::bodySmall));
    w.errorDetail->setStyleSheet(QStringLiteral("color: %1;").arg(c.onSurfaceVariant.name()));
    errorColumn->addWidget(w.errorDetail);
    innerColumn->addWidget(w.errorBox);
    w.empty = new QLabel(QStringLiteral("No subfolders here"), inner);
    w.empty->setObjectName(QStringLiteral("pickerEmpty"));
    w.empty->setAlignment(Qt::AlignCenter);
    w.empty->setStyleSheet(QStringLiteral("color: %1;").arg(c.onSurfaceVariant.name()));
    innerColumn->addWidget(w.empty);
    w.list = new QWidget(inner);
    w.rows = new QVBoxLayout(w.list);
    w.rows->setContentsMargins(0, 0, 0, 0);
    w.rows->setSpacing(0);
    innerColumn->addWidget(w.list);
    innerColumn->addStretch(1);
    w.scroll->setWidget(inner);
    column->addWidget(w.scroll, 1);

    QPushButton* cancel = addButton(QStringLiteral("pickerCancel"), QStringLiteral("Cancel"));
    w.choose = addButton(QStringLiteral("pickerChoose"), QString(), true);
    w.choose->setIcon(glyphIcon(QStringLiteral("check"), c.onPrimary,
                                Theme::withAlpha(c.onSurface, Theme::disabledOpacity)));
    w.choose->setIconSize(QSize(18, 18));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(w.choose, &QPushButton::clicked, this, [this] {
        chosen = controller->choice();
        if (chosen) accept();
    });
    connect(w.back, &QAbstractButton::clicked, this, [this] { detach(controller->navigateBack(), kTag); });
    connect(w.newFolder, &QAbstractButton::clicked, this, [this] { _createFolder(); });
}

void PickerDialog::_createFolder() {
    detach(
        [](QPointer<PickerDialog> self) -> QCoro::Task<void> {
            const std::optional<QString> name = co_await askFolderName(self);
            if (!self || !name) co_return;
            const bool made = co_await self->controller->createFolder(*name);
            if (!self || made) co_return;
            if (MessageBars* bars = MessageBars::of(self->parentWidget())) {
                MessageBar bar;
                bar.text = QStringLiteral("Failed to create folder");
                bars->show(bar);
            }
        }(QPointer<PickerDialog>(this)),
        kTag);
}

void PickerDialog::_refresh() {
    const FolderPickerController& c = *controller;
    w.back->setVisible(c.canGoBack());
    w.path->setText(
        w.path->fontMetrics().elidedText(c.pathText(), Qt::ElideLeft, qMax(200, w.path->width())));
    w.path->setToolTip(c.pathText());
    w.creating->setVisible(c.creating());
    w.newFolder->setVisible(!c.creating());
    w.loading->setVisible(c.loading());
    w.errorBox->setVisible(!c.loading() && c.error().has_value());
    w.errorDetail->setText(c.error().value_or(QString()));
    const QList<DriveFolder> folders = c.folders().value_or(QList<DriveFolder>());
    w.empty->setVisible(!c.loading() && !c.error() && c.folders() && folders.isEmpty());
    for (QWidget* old : w.list->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete old;
    w.list->setVisible(!c.loading() && !c.error());
    if (!c.loading() && !c.error()) {
        for (const DriveFolder& folder : folders) {
            auto* row = new QPushButton(QStringLiteral("%1").arg(folder.name), w.list);
            row->setObjectName(QStringLiteral("pickerFolder"));
            row->setAccessibleName(folder.name);
            row->setFlat(true);
            row->setCursor(Qt::PointingHandCursor);
            row->setStyleSheet(QStringLiteral("text-align: left; padding: 10px 8px 10px 44px;"));
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(Theme::margin, 0, Theme::gap, 0);
            rowLayout->addWidget(new Glyph(QStringLiteral("folder"), row));
            rowLayout->addStretch(1);
            rowLayout->addWidget(new Glyph(QStringLiteral("chevron_right"), row));
            row->setIcon(QIcon());
            w.rows->addWidget(row);
            connect(row, &QPushButton::clicked, this,
                    [this, folder] { detach(controller->navigateInto(folder), kTag); });
        }
    }
    w.choose->setText(c.chooseLabel());
    w.choose->setAccessibleName(c.chooseLabel());
    w.choose->setEnabled(c.choice().has_value());
}
} // namespace

QCoro::Task<std::optional<DriveFolder>> pickDriveFolder(QWidget* context, SyncProvider& sync) {
    auto* dialog = new PickerDialog(context, sync);
    QPointer<PickerDialog> picker(dialog);
    std::optional<DriveFolder> result;
    QObject::connect(dialog, &QDialog::accepted, dialog, [&result, picker] {
        if (picker) result = picker->chosen;
    });
    detach(dialog->controller->loadFolders(), kTag);
    const int code = co_await openDialog(dialog);
    if (code != QDialog::Accepted) co_return std::nullopt;
    co_return result;
}
