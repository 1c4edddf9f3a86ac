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
    // False while only the first rows are in: the rest of a long list is still being read.
    bool isComplete() const { return _isComplete; }

    // The rows a load shows before it reads the whole list.
    static constexpr int kFirstRows = 60;

    // Asks for the list again; the screen shows the spinner until the first rows are in.
    QCoro::Task<void> load();

    // The view has gone: work that finishes later leaves the screen alone.
    void detachView() { _shown = false; }

signals:
    void changed();
    // A message bar to show; it first clears any bar already shown.
    void message(MessageBar bar);

protected:
    explicit ReviewListController(EntryProvider& provider, QObject* parent);
    // The whole list, or its first `first` rows; nothing when the query failed.
    virtual QCoro::Task<std::optional<QList<Entry>>> query(std::optional<int> first) = 0;
    // The floating bar of these screens, closed after 4 seconds even with an action.
    void showBar(const QString& text, const QString& actionLabel = {}, std::function<void()> action = {});
    bool shown() const { return _shown; }

    EntryProvider& _provider;

private:
    QList<Entry> _entries;
    bool _isLoading = true;
    bool _loadFailed = false;
    bool _isComplete = false;
    bool _shown = true;
    // Raised by every load, so a slower earlier one never overwrites a later list.
    quint64 _loadNumber = 0;
};
