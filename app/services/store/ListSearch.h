#pragma once
// One search of the home list: the live notes that match a search text, handed out a page at a time
// in the list's own order (pinned notes first, then the newest), each page costing about the rows
// it takes to find it rather than the whole result.
//
// Two ways lead to a page. The walk reads the live notes in list order a slice at a time, on the
// event loop, and keeps those the full-text rules match: a common word fills a page within its
// first few dozen rows. A rarer word would send the walk through many rows, most of them not in
// memory yet; for it a worker with a connection of its own takes every match from the full-text
// index and the list's order from the list index (which holds each live note's pin state and
// creation time), reading no note row but those of the page. Once the walk's match rate says
// the worker would be sooner, the worker starts from the same place and the walk goes on beside
// it: whichever has the page first gives it, and the worker's way gives the later pages.
//
// The index may change between pages: a note that moved meanwhile can come twice or be missed,
// as with any list read a page at a time (the visible list drops repeats).

#include "models/Entry.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class DatabaseService;

class ListSearch {
public:
    // How the pages are found; `automatic` everywhere but in tests that compare the two ways.
    enum class Route { automatic, walkOnly, indexOnly };

    // `liveNotes`: about how many live notes there are (0 when not known), for judging the cost
    // of the full-text route.
    ListSearch(DatabaseService& db, QString query, int liveNotes = 0, Route route = Route::automatic);
    ~ListSearch();
    ListSearch(const ListSearch&) = delete;
    ListSearch& operator=(const ListSearch&) = delete;

    // The next `count` matches (fewer at the end), as list copies of the notes. The loop gets a
    // turn every few milliseconds; once `wanted` gives false the search stops at the next turn and
    // gives what it has (a search that nobody waits for any more costs nothing further).
    QCoro::Task<std::vector<Entry>> next(int count, std::function<bool()> wanted = {});
    // No match is left to give.
    bool atEnd() const;
    // Index rows the walk has read so far.
    qint64 rowsRead() const;

    struct State;

private:
    std::shared_ptr<State> _s;
};
