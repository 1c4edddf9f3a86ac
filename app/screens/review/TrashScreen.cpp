#include "TrashScreen.h"

#include "platform/Async.h"
#include "ui/Dialogs.h"
#include "ui/StillShown.h"
#include "ui/TextButton.h"
#include "ui/Theme.h"
#include "widgets/ScreenAppBar.h"

namespace {
const QString kTag = QStringLiteral("TrashScreen");
}

TrashScreen::TrashScreen(EntryProvider& provider, QWidget* parent)
    : ReviewScreen(new TrashScreenController(provider), ReviewEntryCard::Kind::trash,
                   {QStringLiteral("trash"), QStringLiteral("Trash"), QStringLiteral("delete_outline"),
                    QStringLiteral("Trash is empty")},
                   parent) {
    _controller = static_cast<TrashScreenController*>(controllerBase());
    _emptyButton = new TextButton(QStringLiteral("emptyTrashButton"), QStringLiteral("Empty"), appBar());
    auto recolour = [this] { _emptyButton->setColor(Theme::instance().colors().error); };
    connect(&Theme::instance(), &Theme::changed, _emptyButton, recolour);
    recolour();
    connect(_emptyButton, &TextButton::clicked, this, [this] { detach(_confirmEmpty(), kTag); });
    appBar()->addAction(_emptyButton);
    refreshed_();
    detach(_controller->load(), kTag);
}

void TrashScreen::connectCard(ReviewEntryCard* card) {
    connect(card, &ReviewEntryCard::primaryRequested, this,
            [this](const Entry& entry) { detach(_controller->restore(entry), kTag); });
    connect(card, &ReviewEntryCard::secondaryRequested, this,
            [this](const Entry& entry) { detach(_confirmDelete(entry), kTag); });
}

void TrashScreen::refreshed_() {
    if (!_emptyButton) return;
    _emptyButton->setVisible(!_controller->isLoading() && !_controller->entries().isEmpty());
    // Emptying deletes what is listed, so it waits for the whole list.
    _emptyButton->setEnabled(_controller->isComplete());
}

QCoro::Task<void> TrashScreen::_confirmDelete(Entry entry) {
    StillShown shown(this);
    const bool confirmed =
        co_await confirmDialog(this, QStringLiteral("Delete Permanently?"),
                               QStringLiteral("This note will be gone forever. This cannot be undone."),
                               QStringLiteral("Delete"), QStringLiteral("Cancel"), true);
    if (!shown || !confirmed) co_return;
    co_await _controller->deleteForGood(entry.id());
}

QCoro::Task<void> TrashScreen::_confirmEmpty() {
    StillShown shown(this);
    const int n = int(_controller->entries().size());
    const bool confirmed = co_await confirmDialog(
        this, QStringLiteral("Empty Trash?"), QStringLiteral("Delete all %1 notes permanently?").arg(n),
        QStringLiteral("Empty Trash"), QStringLiteral("Cancel"), true);
    if (!shown || !confirmed) co_return;
    co_await _controller->emptyTrash();
}
