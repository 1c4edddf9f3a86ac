#pragma once
// What the trash and archive screens share: the list of notes they show, loaded on creation and
// after every change, and whether the last load failed. The lists hold the index's reduced copies;
// every change goes through EntryProvider, which works on the whole stored note.
//
// A failed load keeps the state holder's error (the home screen shows it as its one bar) and is
// shown by the screen as a failure, never as an empty list.

#include "models/Entry.h"
#include "ui/MessageBar.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <optional>

class EntryProvider;

class ReviewListController : public QObject {
    Q_OBJECT
public:
    const QList<Entry>& entries() const { return _entries; }
    bool isLoading() const { return _isLoading; }
    bool loadFailed() const { return _loadFailed; }
    bool isEmpty() const { return !_isLoading && !_loadFailed && _entries.isEmpty(); }

    // Asks for the list again; the screen shows the spinner meanwhile.
    QCoro::Task<void> load();

    // The view has gone: work that finishes later leaves the screen alone.
    void detachView() { _shown = false; }

signals:
    void changed();
    // A message bar to show; it first clears any bar already shown.
    void message(MessageBar bar);

protected:
    explicit ReviewListController(EntryProvider& provider, QObject* parent);
    virtual QCoro::Task<std::optional<QList<Entry>>> query() = 0;
    // The floating bar of these screens, closed after 4 seconds even with an action.
    void showBar(const QString& text, const QString& actionLabel = {}, std::function<void()> action = {});
    bool shown() const { return _shown; }

    EntryProvider& _provider;

private:
    QList<Entry> _entries;
    bool _isLoading = true;
    bool _loadFailed = false;
    bool _shown = true;
};
