/*
 * Builds the drawer's dialogs as coroutines. Each one makes a KitDialog on the given context and
 * fills its body column with labels, text boxes, combo boxes or a field. It wires the buttons to
 * accept or reject, then awaits openDialog for the result code. Work that should outlast a click
 * is started with detach under one tag. The controller, the context and the dialog are held as
 * QPointers and checked before they are used after an await. The models dialog opens the model
 * settings dialog when its Gemini button accepts it.
 */
#include "SettingsDialogs.h"

#include "DrawerController.h"
#include "platform/Async.h"
#include "services/ai/OnDeviceAiService.h"
#include "ui/Dialogs.h"
#include "ui/KitComboBox.h"
#include "ui/StillShown.h"
#include "ui/Theme.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Passed to detach with each task these dialogs start without awaiting it.
const QString kTag = QStringLiteral("Drawer");
// The logs dialog's width where the window has the room.
constexpr int kLogsWidth = 560;
// Height the log box asks for. TextBox only reports it as a size hint, so a smaller window can
// give the box less.
constexpr int kLogHeight = 400;

// Every dialog here starts from this column, so they all share the same row spacing of one and a
// half gaps.
QVBoxLayout* bodyColumn(KitDialog* dialog) {
    QVBoxLayout* column = dialog->bodyLayout();
    column->setSpacing(Theme::gap + Theme::gap / 2);
    return column;
}

// The label is parented to the dialog body, but the caller must still add it to the column. The
// dialogMessage object name is what style rules keyed on that name select.
QLabel* bodyText(KitDialog* dialog, const QString& text) {
    auto* label = new QLabel(text, dialog->body());
    label->setObjectName(QStringLiteral("dialogMessage"));
    label->setWordWrap(true);
    label->setFont(Theme::instance().font(TextStyle::bodyMedium));
    return label;
}

// A text box that asks for the room it is given and takes less in a small window, where its own
// scroll bars show the rest; its dialog's buttons stay on the screen.
class TextBox : public QPlainTextEdit {
public:
    TextBox(const QString& text, QWidget* parent)
        : QPlainTextEdit(text, parent) {}
    // updateGeometry makes the layout ask for sizeHint again, so the new wanted size takes effect
    // at the next layout pass.
    void setWanted(QSize wanted) {
        _wanted = wanted;
        updateGeometry();
    }
    // A default-constructed size is invalid, so a box never given setWanted keeps the plain
    // editor's own hint.
    QSize sizeHint() const override { return _wanted.isValid() ? _wanted : QPlainTextEdit::sizeHint(); }

private:
    QSize _wanted;
};

// Gives read-only, selectable, unwrapped text in the system fixed font, shifted by pointDelta
// points. The size never goes below 6 points: a -2 on a 7-point font gives 6, not 5.
TextBox* monospaced(KitDialog* dialog, const QString& name, const QString& text, int pointDelta) {
    auto* box = new TextBox(text, dialog->body());
    box->setObjectName(name);
    box->setReadOnly(true);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(qMax(6, mono.pointSize() + pointDelta));
    box->setFont(mono);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    return box;
}
} // namespace

// Shows the config text in a fixed box. Copy asks the controller to copy the text and then closes
// the dialog; Close rejects it.
QCoro::Task<void> showMcpConfigDialog(QWidget* context, DrawerController& drawer) {
    auto* dialog =
        new KitDialog(context, QStringLiteral("mcpSetupDialog"), QStringLiteral("MCP Server Setup"));
    QVBoxLayout* column = bodyColumn(dialog);
    column->addWidget(bodyText(dialog, QStringLiteral("Add this to your claude_desktop_config.json:")));
    QPlainTextEdit* config =
        monospaced(dialog, QStringLiteral("mcpConfigText"), DrawerController::mcpConfigText(), 0);
    // Eight lines of the box's own font plus one margin; any longer text scrolls vertically.
    config->setFixedHeight(config->fontMetrics().lineSpacing() * 8 + Theme::margin);
    // Wide enough for its longest line, so the address is never cut.
    int widest = 0;
    for (const QString& line : DrawerController::mcpConfigText().split(QLatin1Char('\n')))
        widest = qMax(widest, config->fontMetrics().horizontalAdvance(line));
    // Three extra margins leave room beside the widest line. Because the width is set from the
    // text, the horizontal scroll bar can stay off.
    config->setMinimumWidth(widest + 3 * Theme::margin);
    config->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(config);
    QPushButton* close = dialog->addButton(QStringLiteral("mcpClose"), QStringLiteral("Close"));
    QPushButton* copy = dialog->addButton(QStringLiteral("mcpCopy"), QStringLiteral("Copy"), true);
    // The controller may be gone by the time Copy is clicked. The guarded pointer then skips the
    // copy, but the dialog still closes.
    QPointer<DrawerController> owner(&drawer);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(copy, &QPushButton::clicked, dialog, [dialog, owner]() {
        if (owner) owner->copyMcpConfig();
        dialog->accept();
    });
    co_await openDialog(dialog);
}

// A single flat Gemini button accepts the dialog. Only after this dialog has finished is the
// settings dialog opened on the same context, and only if both the context and the controller
// still exist.
QCoro::Task<void> showOnDeviceModelsDialog(QWidget* context, DrawerController& drawer) {
    auto* dialog =
        new KitDialog(context, QStringLiteral("onDeviceModelsDialog"), QStringLiteral("On-device Models"));
    QVBoxLayout* column = bodyColumn(dialog);
    auto* gemini = new QPushButton(dialog->body());
    gemini->setObjectName(QStringLiteral("modelsGemini"));
    gemini->setAccessibleName(QStringLiteral("Gemini"));
    gemini->setFlat(true);
    gemini->setCursor(Qt::PointingHandCursor);
    auto* texts = new QVBoxLayout(gemini);
    texts->setContentsMargins(Theme::gap, Theme::gap, Theme::gap, Theme::gap);
    auto* name = new QLabel(QStringLiteral("Gemini"), gemini);
    name->setFont(Theme::instance().font(TextStyle::titleMedium));
    auto* detail = new QLabel(QStringLiteral("Stage and performance settings"), gemini);
    detail->setObjectName(QStringLiteral("dialogMessage"));
    detail->setFont(Theme::instance().font(TextStyle::bodySmall));
    for (QLabel* l : {name, detail}) {
        // The labels let clicks through, so a press anywhere on the two lines reaches the button
        // underneath.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(l);
    }
    // The button rule of the app's style sheet sets a minimum height of its own when the button is
    // polished, after this; a rule of the button's own keeps room for both lines.
    gemini->setStyleSheet(QStringLiteral("QPushButton#modelsGemini { min-height: %1px; padding: 0; }")
                              .arg(texts->sizeHint().height()));
    column->addWidget(gemini);
    QPushButton* close = dialog->addButton(QStringLiteral("modelsClose"), QStringLiteral("Close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(gemini, &QPushButton::clicked, dialog, &QDialog::accept);
    // These guards are taken before the await, because either object can be destroyed while the
    // dialog is open.
    QPointer<QWidget> where(context);
    QPointer<DrawerController> owner(&drawer);
    const int code = co_await openDialog(dialog);
    if (code == QDialog::Accepted && where && owner) co_await showModelSettingsDialog(where, *owner);
}

// Changes apply as soon as a choice is made; there is no Save button. Each activated choice builds
// new settings from the stored ones and hands them to the controller.
QCoro::Task<void> showModelSettingsDialog(QWidget* context, DrawerController& drawer) {
    auto* dialog =
        new KitDialog(context, QStringLiteral("modelSettingsDialog"), QStringLiteral("Gemini Nano Settings"));
    QVBoxLayout* column = bodyColumn(dialog);
    column->addWidget(bodyText(
        dialog,
        QStringLiteral("Choose the model stage and performance preference for on-device AI operations.")));
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    auto* stage = new KitComboBox(QStringLiteral("releaseStageBox"), QStringLiteral("Release Stage"), dialog->body());
    // Each item carries its enum as an int in the item data, which the handlers below turn back
    // into the enum.
    for (ModelReleaseStage s : {ModelReleaseStage::stable, ModelReleaseStage::preview})
        stage->addItem(displayName(s), int(s));
    auto* preference =
        new KitComboBox(QStringLiteral("preferenceBox"), QStringLiteral("Performance Preference"), dialog->body());
    for (ModelPreference p : {ModelPreference::full, ModelPreference::fast})
        preference->addItem(displayName(p), int(p));
    form->addRow(QStringLiteral("Release Stage"), stage);
    form->addRow(QStringLiteral("Performance Preference"), preference);
    column->addLayout(form);
    QPushButton* close = dialog->addButton(QStringLiteral("modelSettingsClose"), QStringLiteral("Close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);

    // The boxes show what is stored, read again after every change.
    auto show = [stage, preference]() {
        // findData returns -1 for a value that is not in the list, which leaves the box with no
        // current item.
        const ModelSettings stored = OnDeviceAiService::instance().getModelSettings();
        stage->setCurrentIndex(stage->findData(int(stored.releaseStage())));
        preference->setCurrentIndex(preference->findData(int(stored.preference())));
    };
    show();
    QPointer<DrawerController> owner(&drawer);
    // Saves through a detached task, so the combo box handler returns at once. The task rereads
    // the boxes only if the dialog still exists when the save ends.
    auto change = [owner, show, dialog](ModelSettings changed) {
        if (!owner) return;
        detach(
            [](QPointer<DrawerController> c, ModelSettings s, std::function<void()> reread,
               QPointer<QDialog> shown) -> QCoro::Task<void> {
                if (!c) co_return;
                co_await c->changeModelSettings(s);
                // Rereading shows what was actually stored, so a value the service did not keep
                // snaps the box back.
                if (shown) reread();
            }(owner, changed, show, QPointer<QDialog>(dialog)),
            kTag);
    };
    QObject::connect(stage, &QComboBox::activated, dialog, [stage, change](int) {
        // Starts from the stored settings, so only this one field changes. copyWith takes the
        // preference first, hence the nullopt when only the stage changes.
        const ModelSettings shown = OnDeviceAiService::instance().getModelSettings();
        change(shown.copyWith(std::nullopt, ModelReleaseStage(stage->currentData().toInt())));
    });
    QObject::connect(preference, &QComboBox::activated, dialog, [preference, change](int) {
        const ModelSettings shown = OnDeviceAiService::instance().getModelSettings();
        change(shown.copyWith(ModelPreference(preference->currentData().toInt())));
    });
    co_await openDialog(dialog);
}

// The logs are fetched before any dialog exists. If the context or the controller is destroyed
// during that wait, no dialog opens.
QCoro::Task<void> showLogsDialog(QWidget* context, DrawerController& drawer) {
    QPointer<QWidget> where(context);
    QPointer<DrawerController> owner(&drawer);
    const QString text = co_await drawer.logs();
    if (!where || !owner) co_return;
    auto* dialog = new KitDialog(where, QStringLiteral("logsDialog"), QStringLiteral("App Logs"));
    // Lifts the dialog's width cap so the log box's wanted width can widen it.
    dialog->setMaximumWidth(QWIDGETSIZE_MAX);
    QVBoxLayout* column = bodyColumn(dialog);
    TextBox* log = monospaced(dialog, QStringLiteral("logText"), text, -2);
    // Wide and tall where the window has the room; a smaller window gets a smaller box.
    const QMargins padding = dialog->layout()->contentsMargins();
    // Two thirds of the window, but at least 560, minus the dialog's side margins. With 24-pixel
    // margins, a 1200-wide window gives 800 - 48 = 752, and a 600-wide window gives 560 - 48 =
    // 512.
    const int wide = qMax(kLogsWidth, where->window()->width() * 2 / 3) - padding.left() - padding.right();
    log->setWanted({wide, kLogHeight});
    // Puts the cursor at the end, so the box opens scrolled to the bottom of the text.
    log->moveCursor(QTextCursor::End);
    column->addWidget(log);
    QPushButton* clear = dialog->addButton(QStringLiteral("logsClear"), QStringLiteral("Clear"));
    QPushButton* exportLog = dialog->addButton(QStringLiteral("logsExport"), QStringLiteral("Export"));
    QPushButton* close = dialog->addButton(QStringLiteral("logsClose"), QStringLiteral("Close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    // Clear accepts the dialog once the controller has finished clearing, so the old text does not
    // stay on screen. It does so only if the dialog is still open.
    QObject::connect(clear, &QPushButton::clicked, dialog, [owner, dialog]() {
        if (!owner) return;
        detach(
            [](QPointer<DrawerController> c, QPointer<QDialog> shown) -> QCoro::Task<void> {
                co_await c->clearLogs();
                if (shown) shown->accept();
            }(owner, QPointer<QDialog>(dialog)),
            kTag);
    });
    // Export runs without being awaited and leaves the dialog open.
    QObject::connect(exportLog, &QPushButton::clicked, dialog, [owner]() {
        if (owner) detach(owner->exportLogs(), kTag);
    });
    co_await openDialog(dialog);
}

// Asks for a password with masked echo. Unlock or Return accepts the dialog, and only an accepted
// entry is passed to checkAccessCode.
QCoro::Task<void> promptAccessCode(QWidget* context, DrawerController& drawer) {
    auto* dialog =
        new KitDialog(context, QStringLiteral("devAccessDialog"), QStringLiteral("Developer Access"));
    QVBoxLayout* column = bodyColumn(dialog);
    auto* field = new QLineEdit(dialog->body());
    field->setObjectName(QStringLiteral("devAccessField"));
    field->setAccessibleName(QStringLiteral("Password"));
    field->setPlaceholderText(QStringLiteral("Password"));
    field->setEchoMode(QLineEdit::Password);
    // These hints ask input methods not to suggest, learn from or capitalize what is typed.
    field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    column->addWidget(field);
    QPushButton* cancel = dialog->addButton(QStringLiteral("devAccessCancel"), QStringLiteral("Cancel"));
    QPushButton* unlock =
        dialog->addButton(QStringLiteral("devAccessUnlock"), QStringLiteral("Unlock"), true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(unlock, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    field->setFocus();
    QPointer<QLineEdit> entered(field);
    // text lives in the coroutine frame. The frame is still suspended on openDialog when the
    // accepted signal fires, so the reference in the handler below points at it.
    QString text;
    // The entry is read when the dialog finishes, before it is deleted, and kept nowhere else.
    QObject::connect(dialog, &QDialog::accepted, dialog, [&text, entered]() {
        if (entered) text = entered->text();
    });
    QPointer<DrawerController> owner(&drawer);
    const int code = co_await openDialog(dialog);
    // A rejected dialog skips the check entirely, so checkAccessCode never sees a cancelled entry.
    if (code == QDialog::Accepted && owner) owner->checkAccessCode(text);
}
