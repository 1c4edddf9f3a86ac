#pragma once
// The app-wide state holder of notes: the visible list the home screen shows (the first pages of
// live notes, or search results), the live-note total, the loading flags and the last error text.
// Every note operation goes through here; adding and saving plan the note's processing and hand
// the work to the task queue. Listeners are told after each change through `changed`; the list is
// replaced, never edited in place.
//
// Split by concern: EntryProvider.cpp (start-up, loading, paging, queries), EntryProviderOperations.cpp
// (note operations), EntryProviderMaintenance.cpp (re-queueing, clean-up, re-processing) and
// EntryProviderQueueing.cpp (the queueing operations, pending flags and content snapshot).

#include "models/Entry.h"
#include "models/QueuedTask.h"
#include "models/Skill.h"
#include "models/TaskType.h"
#include "platform/Async.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ListSearch;

class EntryProvider : public QObject {
    Q_OBJECT
public:
    static EntryProvider& instance();
    static constexpr int kPageSize = 50;

    // --- start-up, loading, paging, queries ---
    QCoro::Task<void> initialize();
    QCoro::Task<void> loadEntries();
    QCoro::Task<void> loadNextPage();
    // Search results come a page at a time too: more matches than the list holds.
    bool hasMoreEntries() const;
    QCoro::Task<void> searchEntries(QString query);
    QCoro::Task<std::optional<Entry>> getEntryById(QString id);
    QCoro::Task<QList<Entry>> getArchivedEntries();
    QCoro::Task<QList<Entry>> getDeletedEntries();
    // The same two lists, or their newest `first` notes, but nothing when the query fails (the
    // error recorded as above), so a screen can tell a failed load from an empty list.
    QCoro::Task<std::optional<QList<Entry>>> queryArchivedEntries(std::optional<int> first = std::nullopt);
    QCoro::Task<std::optional<QList<Entry>>> queryDeletedEntries(std::optional<int> first = std::nullopt);
    QCoro::Task<QList<Entry>> getAllEntriesForAiSearch();
    QCoro::Task<QList<Entry>> getNearbyEntries(double latitude, double longitude);
    static double _calculateDistance(double lat1, double lon1, double lat2, double lon2);

    const QList<Entry>& entries() const { return _entries; }
    int totalCount() const { return _totalCount; }
    bool isLoading() const { return _isLoading; }
    bool isInitialized() const { return _isInitialized; }
    bool isLoadingMore() const { return _isLoadingMore; }
    bool isShowingSearchResults() const { return _showingSearchResults; }
    // The search the visible list shows, which every reload of the list runs again.
    std::optional<QString> activeSearch() const;
    bool _isLlmAvailable() const { return _llmAvailable; }
    // Asks the model again whether it is available (once at a time) and tells the listeners when
    // the answer changed; the start-up check runs it after each settings update too.
    QCoro::Task<void> refreshLlmAvailability();
    int relationshipsVersion() const { return _relationshipsVersion; }
    // While the start-up check compares the index with the note files (on a first start it reads
    // them all), and how many note files it found (nothing until they are counted).
    bool isCheckingIndex() const { return _checkingIndex; }
    std::optional<int> noteFilesFound() const { return _noteFilesFound; }
    // Raised each time that check changed the index: what was read from the index before may be
    // incomplete.
    int indexVersion() const { return _indexVersion; }
    const std::optional<QString>& error() const { return _error; }

    void refreshEntryInMemory(const Entry& note) { _upsertEntryInMemory(note); }
    void _upsertEntryInMemory(const Entry& note);
    void _updateEntryInMemory(const Entry& note);
    void _setError(const QString& text);
    void clearError();

    // --- note operations ---
    QCoro::Task<void> addEntry(Entry note);
    QCoro::Task<void> updateEntry(Entry note, bool regenerateTags = true);
    QCoro::Task<std::optional<Entry>> trashEntry(QString id);
    QCoro::Task<void> archiveEntry(QString id);
    QCoro::Task<void> unarchiveEntry(QString id);
    QCoro::Task<void> restoreEntry(Entry note);
    // The undo of a trash: the note comes back as `before` had it, its update time included, at the
    // place in the list that its pin and creation time give it.
    QCoro::Task<void> undoTrash(Entry before);
    QCoro::Task<void> permanentlyDeleteEntry(QString id);
    QCoro::Task<void> clearAllLocalNotes();
    // The failure text, also set as the error text; nothing when the index was rebuilt.
    QCoro::Task<std::optional<QString>> rebuildIndex();
    static Entry _applyChecklistTag(const Entry& note);

    // Called with a note id after local note-file writes (and after a permanent deletion).
    std::function<void(const QString& entryId)> onLocalChange;

    // --- maintenance ---
    QCoro::Task<void> _rehydratePendingTasks();
    QCoro::Task<void> _runWeeklyCleanupIfNeeded();
    // Once per data folder: the thumbnails an earlier build made of photos it did not turn upright.
    QCoro::Task<void> _remakeUnorientedThumbnailsOnce();
    QCoro::Task<void> cleanupOrphanedMedia();
    QCoro::Task<void> queueAiForNewEntries(QStringList ids);
    void requeueLinkFetch(const QString& id);
    // True when re-processing started; false when the note is gone. A failed save throws.
    QCoro::Task<bool> reprocessEntry(QString id);
    QCoro::Task<void> retryTranscription(QString id);
    QCoro::Task<int> queuePendingEntriesForReprocess();
    QCoro::Task<int> queueAllEntriesForReprocess();
    QCoro::Task<int> rebuildRelationships();

    // --- queueing operations and pending work ---
    void _generateTagsAsync(const QString& id, const QString& text,
                            SkillTriggerType trigger = SkillTriggerType::onCreate);
    void _runTranscriptionAsync(const QString& id, const QString& audioPath);
    void _runOCRAsync(const QString& id, const QStringList& imagePaths);
    void _runImageLabelingAsync(const QString& id, const QStringList& imagePaths);
    void _runImageDescriptionAsync(const QString& id, const QStringList& labels);
    void _runImageTitleAsync(const QString& id, const QStringList& labels, const QString& description);
    void _fetchLinkContentAsync(const QString& id, const QString& text);
    void _generateThumbnailsAsync(const QStringList& imagePaths);

    bool isTagGenerationPending(const QString& id) const { return _pendingTagGeneration.contains(id); }
    bool isOCRPending(const QString& id) const { return _pendingOcr.contains(id); }
    bool isImageLabelingPending(const QString& id) const { return _pendingImageLabeling.contains(id); }
    bool isTranscriptionPending(const QString& id) const { return _pendingTranscription.contains(id); }
    bool isLinkContentPending(const QString& id) const { return _pendingLinkContent.contains(id); }
    bool isAnyProcessingPending(const QString& id) const;

    void _markForSyncAfterProcessing(const QString& id) { _syncAfterProcessing.insert(id); }
    static QString _computeContentHash(const QString& content);
    QCoro::Task<void> _checkAndTriggerSync(QString id);

    // Saves what processing produced: `merge` gets the note as stored right now and returns it with
    // the processing fields applied, so a late save (a task the queue gave up on keeps running)
    // never overwrites what was saved after it started. Nothing is saved when the note is gone or
    // in the trash; the saved note comes back.
    QCoro::Task<std::optional<Entry>> _saveProcessingResult(QString id,
                                                            std::function<Entry(const Entry&)> merge);

    // Transcript formatting runs beside the queue, on the next turn of the event loop.
    void _formatTranscriptAsync(const QString& id, const QString& transcript);

    // The work each task type runs when the queue starts it (EntryProviderExecutors.cpp for tags and
    // auto-triggered skills, EntryProviderMediaExecutors.cpp for the others). Only the tag executor
    // throws to the queue, and only for errors _isRetryableAiError accepts.
    QCoro::Task<void> _executeTagGeneration(QString id, QString text, SkillTriggerType trigger);
    QCoro::Task<void> _executeTranscription(QString id, QString audioPath);
    QCoro::Task<void> _executeOCR(QString id, QStringList imagePaths);
    QCoro::Task<void> _executeImageLabeling(QString id, QStringList imagePaths);
    QCoro::Task<void> _executeImageDescription(QString id, QStringList labels);
    QCoro::Task<void> _executeImageTitle(QString id, QStringList labels, QString description);
    QCoro::Task<void> _executeFetchLinkContent(QString id, QString text);
    // The auto-triggered skills of the run whose output is not tags, given as the run loaded them.
    QCoro::Task<void> _runAutoTriggeredSkills(QString id, QList<Skill> triggered);
    // The tag executor's one save: the generated lists merged into the note as stored, the links to
    // related notes and the run's trace lines. False when the note is gone.
    QCoro::Task<bool> _saveGeneratedTags(QString id, QStringList hashtags, QStringList newTags,
                                         QStringList newCategories, QStringList trace);

    // Model errors that send a task back to the queue: rate limits, quotas and the model refusing
    // to run in the background.
    static bool _isRetryableAiError(const QString& error);
    // "#word" anywhere in the text, lower-cased, in order, repeats kept.
    static QStringList _extractHashtags(const QString& text);
    // Nothing but web addresses and white space.
    static bool _isLinkOnlyContent(const QString& content);
    // Gives a note still named after its kind ("…-note.md") the name its content suggests, in its
    // own folder; the saved note comes back (the note unchanged when it keeps its name).
    QCoro::Task<Entry> _renameToMeaningfulFilename(Entry note);

    // For tests: the snapshot sets.
    bool isMarkedForSyncAfterProcessing(const QString& id) const { return _syncAfterProcessing.contains(id); }
    std::optional<QString> contentHashFor(const QString& id) const;

signals:
    void changed();

private:
    EntryProvider();
    // A waiting task the person removed from the queue will not run: its note is not waiting for
    // that work any more.
    void _onTaskRemoved(const QString& id, TaskType type);
    void notify() { emit changed(); }
    QCoro::Task<void> _loadFirstPage(int loadNumber);
    QCoro::Task<void> _runSearch(QString query);
    // Loads what the visible list is asked to show; _runVisibleLoads runs passes of it until no
    // request is left.
    QCoro::Task<void> _loadVisible(int loadNumber);
    QCoro::Task<void> _runVisibleLoads();
    std::optional<QString> _titleForEntry(const QString& id);
    // Bulk work queues its tasks a slice at a time: while a batch is open, _enqueue collects them,
    // and the end of the outermost batch hands them to the queue together with one notification.
    void _beginQueueBatch();
    void _endQueueBatch();
    // Ends the open batch, lets the event loop turn, and opens the next one.
    QCoro::Task<void> _nextSlice();
    class QueueBatchScope {
    public:
        explicit QueueBatchScope(EntryProvider& p)
            : m_p(p) {
            m_p._beginQueueBatch();
        }
        ~QueueBatchScope() { m_p._endQueueBatch(); }
        QueueBatchScope(const QueueBatchScope&) = delete;
        QueueBatchScope& operator=(const QueueBatchScope&) = delete;

    private:
        EntryProvider& m_p;
    };
    // Calls `each` with every note of `notes`, read afresh from its file when it has one (the index
    // copy when the file gives nothing). The files are read on worker threads; the loop turns
    // between slices, inside a queue batch. A file that is there but cannot be read fails the call.
    QCoro::Task<void> _forEachNoteAfresh(std::vector<Entry> notes, std::function<void(const Entry&)> each);
    void _enqueue(TaskType type, QSet<QString>* pending, const QString& id,
                  std::function<QCoro::Task<void>()> work);
    QCoro::Task<void> _writeSnapshotAsync(QString id, QString hash, bool bumpUpdatedAt = true);
    QCoro::Task<void> _formatTranscript(QString id, QString transcript);
    // The end of every flagged executor: clear the flag, notify, start the snapshot check.
    void _finishExecutor(const QString& id, QSet<QString>* pending);
    // A note that cannot be read any more is purged only when its file is really gone.
    QCoro::Task<bool> _noteFileIsMissing(QString id);
    // A note whose full read failed: purged from index and list when its file is gone; a file that is
    // there but unreadable is an error and nothing is deleted.
    QCoro::Task<void> _purgeMissingNote(QString id, QString operation);
    void _removeFromVisibleList(const QString& id);
    void _upsertEntryInMemory(const Entry& note, std::optional<bool> wasLive);
    // The same, but a note new to the list goes where the list's order puts it.
    void _putBackInMemory(const Entry& note, bool wasLive);
    static bool isLive(const Entry& e) { return !e.isDeleted() && !e.isArchived(); }
    // A search's list comes with the search, which gives its later pages.
    void _replaceList(QList<Entry> list, std::shared_ptr<ListSearch> search = nullptr);

    int _loadCount = 0;
    QElapsedTimer _loadStopwatch;
    QList<Entry> _entries;
    int _totalCount = 0;
    bool _isLoading = false;
    bool _isInitialized = false;
    bool _isLoadingMore = false;
    bool _reloadPending = false;
    bool _llmAvailable = false;
    bool _refreshingLlm = false;
    int _relationshipsVersion = 0;
    bool _checkingIndex = false;
    std::optional<int> _noteFilesFound;
    int _indexVersion = 0;
    QCoro::Task<void> _seedAndCheckIndex();
    // Raised by every reload of the list, so a page asked for before it is dropped.
    quint64 _listGeneration = 0;
    bool _showingSearchResults = false;
    // The shown search, which finds its matches a page at a time.
    std::shared_ptr<ListSearch> _search;
    // What the visible list shows: the first page, every live note (a cleared search) or a search.
    enum class Visible { firstPage, allLive, search };
    struct VisibleRequest {
        Visible kind = Visible::firstPage;
        QString query;
    };
    VisibleRequest _visible;
    QList<Completion<void>> _passWaiters;

    QSet<QString> _pendingTagGeneration;
    QSet<QString> _pendingOcr;
    QSet<QString> _pendingImageLabeling;
    QSet<QString> _pendingTranscription;
    QSet<QString> _pendingLinkContent;
    QSet<QString> _pendingTranscriptFormatting;
    QSet<QString> _syncAfterProcessing;
    QSet<QString> _aiQueuedFromSync;
    QSet<QString> _changedByProcessing;
    QHash<QString, QString> _contentHashes;

    struct QueueBatch {
        int depth = 0;
        QList<QueuedTask> tasks;
        bool pendingChanged = false;
        // The visible list by note id, made when the first task of the batch asks for a title.
        std::optional<QHash<QString, qsizetype>> listed;
    };
    QueueBatch _batch;

    std::optional<QString> _error;
};
