#include "ArchiveScreenController.h"

#include "platform/Async.h"
#include "services/pipeline/EntryProvider.h"
#include "ui/Navigator.h"

#include <QPointer>

// A failing operation has recorded its error in the state holder, which the home screen shows; the
// screen neither shows a bar of its own nor reloads.

ArchiveScreenController::ArchiveScreenController(EntryProvider& provider, QObject* parent)
    : ReviewListController(provider, parent) {}

QCoro::Task<std::optional<QList<Entry>>> ArchiveScreenController::query(std::optional<int> first) {
    co_return co_await _provider.queryArchivedEntries(first);
}

QCoro::Task<void> ArchiveScreenController::unarchive(QString entryId) {
    QPointer<ArchiveScreenController> self(this);
    try {
        co_await _provider.unarchiveEntry(entryId);
    } catch (const std::exception&) {
        co_return;
    }
    if (!self) co_return;
    co_await load();
    if (self && shown()) showBar(QStringLiteral("Note unarchived"));
}

QCoro::Task<void> ArchiveScreenController::moveToTrash(QString entryId) {
    QPointer<ArchiveScreenController> self(this);
    std::optional<Entry> before;
    try {
        before = co_await _provider.trashEntry(entryId);
    } catch (const std::exception&) {
        co_return;
    }
    if (!self) co_return;
    co_await load();
    if (!self || !shown() || !before) co_return;
    const Entry kept = *before;
    showBar(QStringLiteral("Note moved to trash"), QStringLiteral("Undo"), [self, kept] {
        if (self) detach(self->_undoTrash(kept), QStringLiteral("ArchiveScreen"));
    });
}

QCoro::Task<void> ArchiveScreenController::_undoTrash(Entry before) {
    QPointer<ArchiveScreenController> self(this);
    try {
        co_await _provider.restoreEntry(before);
        co_await _provider.archiveEntry(before.id());
    } catch (const std::exception&) {
        co_return;
    }
    if (self) co_await load();
}

QCoro::Task<void> ArchiveScreenController::open(QString entryId) {
    QPointer<ArchiveScreenController> self(this);
    QVariantMap arguments;
    arguments.insert(QStringLiteral("entryId"), entryId);
    const ScreenResult result = co_await Navigator::instance().pushNamed(QStringLiteral("detail"), arguments);
    if (self && result) co_await load();
}
