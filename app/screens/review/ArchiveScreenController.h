#pragma once
// The archive screen's operations: unarchive a note, move it to the trash with an "Undo" that puts
// it back in the archive, and reload after the note's detail screen closed with a result.

#include "ReviewListController.h"

class ArchiveScreenController : public ReviewListController {
    Q_OBJECT
public:
    explicit ArchiveScreenController(EntryProvider& provider, QObject* parent = nullptr);

    QCoro::Task<void> unarchive(QString entryId);
    QCoro::Task<void> moveToTrash(QString entryId);
    // The detail screen of a listed note; the list reloads when it closes with a result.
    QCoro::Task<void> open(QString entryId);

protected:
    QCoro::Task<std::optional<QList<Entry>>> query(std::optional<int> first) override;

private:
    QCoro::Task<void> _undoTrash(Entry before);
};
