#include "TrashScreenController.h"

#include "services/pipeline/EntryProvider.h"

#include <QPointer>

// A failing operation has recorded its error in the state holder, which the home screen shows; the
// screen neither shows a bar of its own nor reloads.

TrashScreenController::TrashScreenController(EntryProvider& provider, QObject* parent)
    : ReviewListController(provider, parent) {}

QCoro::Task<std::optional<QList<Entry>>> TrashScreenController::query(std::optional<int> first) {
    co_return co_await _provider.queryDeletedEntries(first);
}

QCoro::Task<void> TrashScreenController::restore(Entry entry) {
    QPointer<TrashScreenController> self(this);
    try {
        co_await _provider.restoreEntry(entry);
    } catch (const std::exception&) {
        co_return;
    }
    if (!self) co_return;
    co_await load();
    if (self && shown()) showBar(QStringLiteral("Note restored"));
}

QCoro::Task<void> TrashScreenController::deleteForGood(QString entryId) {
    QPointer<TrashScreenController> self(this);
    try {
        co_await _provider.permanentlyDeleteEntry(entryId);
    } catch (const std::exception&) {
        co_return;
    }
    if (self) co_await load();
}

QCoro::Task<void> TrashScreenController::emptyTrash() {
    QPointer<TrashScreenController> self(this);
    const QList<Entry> listed = entries();
    for (const Entry& entry : listed) {
        try {
            co_await _provider.permanentlyDeleteEntry(entry.id());
        } catch (const std::exception&) {
            co_return;
        }
    }
    if (self) co_await load();
}
