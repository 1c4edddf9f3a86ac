#pragma once
// A pass over every note of the index that is not in the trash, made on worker threads over
// read-only connections of their own, so that reading 100,000 rows never holds the event loop. The
// index is in WAL mode: the pass reads the last committed state while the main connection writes.
// The table is read in a few row-id ranges at once, one visitor a range; each visitor sees its rows
// in row-id order, with the columns as the note's index copy shows them, in SQLite's own UTF-8
// bytes. After the pass, `pick` names the rows wanted, which come back as index copies (Entry).

#include "models/Entry.h"

#include <QCoroTask>
#include <QList>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

// One row, valid only during the visit.
struct IndexScanRow {
    qint64 rowid = 0;
    std::string_view createdAt;
    std::string_view content;    // the content preview
    std::string_view tags;       // joined by commas
    std::string_view categories; // joined by commas
    std::string_view imageText;  // empty when the index copy has no image text
};

class IndexScanVisitor {
public:
    virtual ~IndexScanVisitor() = default;
    virtual void visit(const IndexScanRow& row) = 0;
};

class IndexScan {
public:
    struct Outcome {
        qsizetype rows = 0;
        QList<Entry> picked; // rows gone meanwhile are left out
    };
    using Visitors = std::vector<std::shared_ptr<IndexScanVisitor>>;
    // `make` gives one visitor a range; each visits on a worker thread; `pick` gets them all, in
    // row-id order of their ranges, back on the calling thread. Opens the index first when nothing
    // has yet; failures reach the caller.
    static QCoro::Task<Outcome> notInTrash(std::function<std::shared_ptr<IndexScanVisitor>()> make,
                                           std::function<std::vector<qint64>(const Visitors&)> pick);
};
