#pragma once
// The trash screen's operations: restore a note, delete one for good, empty the whole trash. The
// dialogs that ask first belong to the view; these run once the person has confirmed.

#include "ReviewListController.h"

class TrashScreenController : public ReviewListController {
    Q_OBJECT
public:
    explicit TrashScreenController(EntryProvider& provider, QObject* parent = nullptr);

    QCoro::Task<void> restore(Entry entry);
    QCoro::Task<void> deleteForGood(QString entryId);
    // Deletes the listed notes one after the other; the first failure stops the run.
    QCoro::Task<void> emptyTrash();

protected:
    QCoro::Task<std::optional<QList<Entry>>> query(std::optional<int> first) override;
};
