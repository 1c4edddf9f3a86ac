#include "HomeScreenController.h"

#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Platform.h"
#include "platform/Scheduler.h"
#include "services/ai/InsightService.h"
#include "services/content/LocationService.h"
#include "services/links/DeepLinkService.h"
#include "services/pipeline/EntryProvider.h"
#include "services/store/DatabaseService.h"

#include <QElapsedTimer>
#include <QPointer>

using namespace std::chrono_literals;

namespace {
const QString kTag = QStringLiteral("HomeScreen");

QList<Entry> toList(std::vector<Entry> v) {
    return QList<Entry>(std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
}
} // namespace

HomeScreenController::HomeScreenController(ProviderSource entries, SyncAccess sync, QObject* parent)
    : QObject(parent)
    , _entries(std::move(entries))
    , _sync(std::move(sync)) {
    currentLocation = []() { return LocationService::instance().getCurrentLocation(); };
}

HomeScreenController::~HomeScreenController() {
    dispose();
}

// --- lifecycle ---

void HomeScreenController::onFirstFrame() {
    if (_firstFrameDone) return;
    _firstFrameDone = true;
    EntryProvider& provider = _entries();
    _sync.read();
    _entryProvider = &provider;
    _seenIndexVersion = provider.indexVersion();

    // _initApp, then the launch items (none here: the launch query fails).
    detach(_initApp(&provider), kTag);
    QPointer<HomeScreenController> self(this);
    provider.onLocalChange = [self](const QString&) {
        if (self) detach(self->_syncHook(), kTag);
    };
    connect(&provider, &EntryProvider::changed, this, &HomeScreenController::_onProviderChange);
    detach(_loadRecentSearches(), kTag);
    detach(_syncOnAppStart(), kTag);
    _initDeepLinks();
}

void HomeScreenController::onResumed() {
    if (!_shown || !_entryProvider) return;
    detach(_entryProvider->loadEntries(), kTag);
    // The model may have become available while the app was away (a download, a system setting).
    detach(_entryProvider->refreshLlmAvailability(), kTag);
}

void HomeScreenController::dispose() {
    if (!_shown) return;
    _shown = false;
    if (_entryProvider) {
        disconnect(_entryProvider, nullptr, this, nullptr);
        _entryProvider->onLocalChange = nullptr;
    }
}

// --- start-up steps ---

QCoro::Task<void> HomeScreenController::_initApp(EntryProvider* provider) {
    QPointer<HomeScreenController> self(this);
    QElapsedTimer watch;
    watch.start();
    Console::print(QStringLiteral("[PERF] _initApp: start"));
    std::optional<QString> failure;
    try {
        co_await provider->initialize();
        Console::print(QStringLiteral("[PERF] _initApp: initialize() done in %1ms").arg(watch.elapsed()));
        if (!self) co_return;
        co_await _loadMemories();
        if (!self) co_return;
        _startLoadingInsights();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self || !self->_shown) co_return;
    if (failure) {
        Console::print(QStringLiteral("HomeScreen: Initialization error: %1").arg(*failure));
        MessageBar bar;
        bar.text = QStringLiteral("Error loading notes: %1").arg(*failure);
        emit message(bar, false);
    }
    emit changed();
}

QString HomeScreenController::_today() {
    return Clock::instance().nowLocal().toString(QStringLiteral("yyyy-MM-dd"));
}

QCoro::Task<void> HomeScreenController::_loadMemories() {
    QPointer<HomeScreenController> self(this);
    const QString today = _today();
    if (Platform::preferences().getString(kMemoryDismissedKey) == today) co_return;
    QList<Entry> list = toList(co_await DatabaseService::instance().getMemoriesForToday());
    if (!self || !self->_shown || list.isEmpty()) co_return;
    _memories = std::move(list);
    emit changed();
}

QCoro::Task<void> HomeScreenController::_dismissMemories() {
    Platform::preferences().setString(kMemoryDismissedKey, _today());
    _memoriesDismissed = true;
    emit changed();
    co_return;
}

void HomeScreenController::_startLoadingInsights() {
    detach(
        [](QPointer<HomeScreenController> c) -> QCoro::Task<void> {
            try {
                if (c) co_await c->_loadInsights();
            } catch (const std::exception& e) {
                Console::print(
                    QStringLiteral("HomeScreen: _loadInsights error: %1").arg(QString::fromUtf8(e.what())));
            }
        }(QPointer<HomeScreenController>(this)),
        kTag);
}

QCoro::Task<void> HomeScreenController::_loadInsights() {
    QPointer<HomeScreenController> self(this);
    auto& insights = InsightService::instance();
    co_await insights.load();
    if (!self || !self->_shown) co_return;
    if (!insights.dailyTopicGravity() && !insights.dailyRecurringTheme()) co_return;
    const std::optional<TopicGravityInsight> topic = insights.dailyTopicGravity();
    const std::optional<RecurringThemeInsight> theme = insights.dailyRecurringTheme();
    co_await insights.markShown();
    if (!self || !self->_shown) co_return;
    _topicGravity = topic;
    _recurringTheme = theme;
    emit changed();
}

QCoro::Task<void> HomeScreenController::_loadRecentSearches() {
    QPointer<HomeScreenController> self(this);
    QStringList recent = co_await _recentSearchesService.getRecentSearches();
    if (!self || !self->_shown) co_return;
    _recentSearches = std::move(recent);
    emit changed();
}

QCoro::Task<void> HomeScreenController::_syncOnAppStart() {
    QPointer<HomeScreenController> self(this);
    // This build has no source of shared items: the launch query fails at once, which counts as none.
    QElapsedTimer watch;
    watch.start();
    Console::print(QStringLiteral("[PERF] _syncOnAppStart: start"));
    co_await _sync.ready();
    Console::print(QStringLiteral("[PERF] _syncOnAppStart: syncProvider.initialize() done in %1ms")
                       .arg(watch.elapsed()));
    if (!self) co_return;
    if (!_sync.isSignedIn()) {
        Console::print(QStringLiteral("[PERF] _syncOnAppStart: not signed in, skipping sync"));
        co_return;
    }
    Console::print(QStringLiteral("[PERF] _syncOnAppStart: signed in, starting sync"));
    const SyncResult result = co_await _sync.sync();
    Console::print(QStringLiteral("[PERF] _syncOnAppStart: sync() done in %1ms").arg(watch.elapsed()));
    if (!self || !self->_shown || !self->_entryProvider) co_return;
    co_await runPostSyncSteps(result, *_entryProvider, [watch]() {
        Console::print(QStringLiteral("[PERF] _syncOnAppStart: loadEntries() after sync done in %1ms")
                           .arg(watch.elapsed()));
    });
}

QCoro::Task<void> HomeScreenController::_syncHook() {
    QPointer<HomeScreenController> self(this);
    if (!_sync.isSignedIn()) co_return;
    const SyncResult result = co_await _sync.sync();
    if (!self || !self->_shown || !self->_entryProvider) co_return;
    co_await runPostSyncSteps(result, *_entryProvider);
}

QCoro::Task<void> HomeScreenController::runPostSyncSteps(SyncResult result, EntryProvider& provider,
                                                         std::function<void()> afterReload) {
    co_await provider.loadEntries();
    if (afterReload) afterReload();
    for (const QString& id : result.linkEntryIds)
        provider.requeueLinkFetch(id);
    co_await provider.queueAiForNewEntries(result.newEntryIds);
}

void HomeScreenController::_initDeepLinks() {
    QPointer<HomeScreenController> self(this);
    DeepLinkService::instance().setCallbacks(
        [self](const QString& id) {
            if (self && self->_shown && self->openEntryDetail) self->openEntryDetail(id);
        },
        [self](const QString& text) {
            if (!self || !self->_shown || !self->_entryProvider) return;
            // A search that changes the list clears the answer it would hide.
            self->_clearAiResponse();
            self->_setSearchText(text);
            self->_resetPagination();
            detach(self->_entryProvider->searchEntries(text), kTag);
        },
        [self](const QString& content) {
            if (self && self->_shown && self->openEditorWithText) self->openEditorWithText(content);
        });
}

void HomeScreenController::_onProviderChange() {
    if (!_entryProvider) return;
    if (_entryProvider->indexVersion() != _seenIndexVersion) {
        // The memories and insights read from an index that did not yet hold every note.
        _seenIndexVersion = _entryProvider->indexVersion();
        detach(_loadMemories(), kTag);
        _startLoadingInsights();
    }
    const std::optional<QString> error = _entryProvider->error();
    if (error && error != _lastShownError) {
        _lastShownError = error;
        _showError(*error);
        _entryProvider->clearError();
    }
    emit changed();
}

void HomeScreenController::_showError(const QString& text) {
    if (!_shown) return;
    MessageBar bar;
    bar.text = text;
    bar.look = MessageBar::Look::error;
    bar.actionLabel = QStringLiteral("Dismiss");
    // The same failure coming back after its bar has gone is shown again.
    QPointer<HomeScreenController> self(this);
    bar.onClosed = [self, text]() {
        if (self && self->_lastShownError == text) self->_lastShownError.reset();
    };
    emit message(bar, false);
}

void HomeScreenController::_showUndoSnackBar(const QString& text, std::function<void()> undo) {
    MessageBar bar;
    bar.text = text;
    bar.look = MessageBar::Look::floating;
    if (undo) {
        bar.actionLabel = QStringLiteral("Undo");
        bar.action = std::move(undo);
    }
    bar.duration = 4s;
    bar.closeEvenWithAction = true;
    emit message(bar, true);
}

// --- list and search ---

const QList<Entry>& HomeScreenController::shownList() const {
    static const QList<Entry> none;
    if (_aiResponse) return _aiSourceEntries;
    if (_isNearbyActive) return _nearbyEntries ? *_nearbyEntries : none;
    return _entryProvider ? _entryProvider->entries() : none;
}

int HomeScreenController::shownCount() const {
    return qBound(0, _displayedCount, int(shownList().size()));
}

bool HomeScreenController::showsEmptyState() const {
    return shownList().isEmpty() && _entryProvider && _entryProvider->isInitialized();
}

bool HomeScreenController::readsNotes() const {
    if (!showsEmptyState() || _aiResponse || _isNearbyActive || !_searchText.isEmpty()) return false;
    if (!_entryProvider->isCheckingIndex()) return false;
    // Until they are counted the files may be many; a folder without any has nothing to read.
    return _entryProvider->noteFilesFound().value_or(1) > 0;
}

QString HomeScreenController::emptyTitle() const {
    return readsNotes() ? QStringLiteral("Reading your notes\u2026") : QStringLiteral("No entries yet");
}

QString HomeScreenController::emptyText() const {
    if (!readsNotes()) return QStringLiteral("Create one, or connect Google Drive\nto restore your entries");
    const std::optional<int> found = _entryProvider->noteFilesFound();
    if (!found) return QStringLiteral("Counting the note files\u2026");
    return *found == 1 ? QStringLiteral("1 note found") : QStringLiteral("%L1 notes found").arg(*found);
}

bool HomeScreenController::listBlank() const {
    return shownList().isEmpty() && !showsEmptyState();
}

bool HomeScreenController::showsMemories() const {
    return !_memories.isEmpty() && !_memoriesDismissed && _searchText.isEmpty() && !_isNearbyActive &&
           !_isMultiSelectMode;
}

bool HomeScreenController::showsInsight() const {
    return (_topicGravity || _recurringTheme) && !_insightsDismissed && _searchText.isEmpty() &&
           !_isNearbyActive && !_isMultiSelectMode;
}

void HomeScreenController::_setSearchText(const QString& text) {
    _searchText = text;
    emit searchTextSet(text);
}

void HomeScreenController::_clearAiResponse() {
    ++_askGeneration;
    _aiResponse.reset();
    _aiSourceEntries.clear();
    emit changed();
}

void HomeScreenController::onSearchEdited(const QString& text) {
    _searchText = text;
    _clearAiResponse();
    _resetPagination();
    _showRecentSearches = text.isEmpty() && _searchHasFocus;
    if (_entryProvider) detach(_entryProvider->searchEntries(text), kTag);
    emit changed();
}

void HomeScreenController::onSearchTapped() {
    _showRecentSearches = _searchText.isEmpty();
    emit changed();
}

void HomeScreenController::onSearchFocusChanged(bool focused) {
    _searchHasFocus = focused;
    _showRecentSearches = focused && _searchText.isEmpty();
    emit changed();
}

void HomeScreenController::onClearSearch() {
    _setSearchText(QString());
    _searchHasFocus = false;
    emit searchFocusRemoved();
    _clearAiResponse();
    _resetPagination();
    if (_entryProvider) detach(_entryProvider->searchEntries(QString()), kTag);
    emit changed();
}

void HomeScreenController::onEscape() {
    if (!_searchText.isEmpty()) {
        _setSearchText(QString());
        _clearAiResponse();
        _resetPagination();
        if (_entryProvider) detach(_entryProvider->searchEntries(QString()), kTag);
        _showRecentSearches = true;
        emit searchFocusKept();
    } else {
        _searchHasFocus = false;
        emit searchFocusRemoved();
        _showRecentSearches = false;
    }
    emit changed();
}

void HomeScreenController::onRecentChip(const QString& question) {
    // The question is searched, not asked again; the list it changes drops the answer it would hide.
    _clearAiResponse();
    _setSearchText(question);
    _searchHasFocus = false;
    emit searchFocusRemoved();
    _showRecentSearches = false;
    if (_entryProvider) detach(_entryProvider->searchEntries(question), kTag);
    emit changed();
}

void HomeScreenController::onNearbyChip() {
    _showRecentSearches = false;
    _searchHasFocus = false;
    emit searchFocusRemoved();
    detach(_toggleNearbyFilter(), kTag);
    emit changed();
}

void HomeScreenController::onNearbyPillClosed() {
    _isNearbyActive = false;
    _nearbyEntries.reset();
    emit changed();
}

QCoro::Task<void> HomeScreenController::_toggleNearbyFilter() {
    QPointer<HomeScreenController> self(this);
    if (_isNearbyActive) {
        onNearbyPillClosed();
        co_return;
    }
    const std::optional<LocationData> position = co_await currentLocation();
    if (!self || !self->_shown) co_return;
    if (!position) {
        _showError(QStringLiteral("Could not get your location."));
        co_return;
    }
    if (!_entryProvider) co_return;
    QList<Entry> notes = co_await _entryProvider->getNearbyEntries(position->latitude, position->longitude);
    if (!self || !self->_shown) co_return;
    if (notes.isEmpty()) {
        _showError(QStringLiteral("No notes found nearby."));
        co_return;
    }
    _isNearbyActive = true;
    _nearbyEntries = std::move(notes);
    emit changed();
}

void HomeScreenController::onScrolled(int offset, int maximum) {
    if (offset >= maximum - kScrollSlack) _loadMoreEntries();
}

void HomeScreenController::onScrollStarted() {
    if (!_searchHasFocus) return;
    _searchHasFocus = false;
    emit searchFocusRemoved();
    emit changed();
}

void HomeScreenController::_loadMoreEntries() {
    const int total = int(shownList().size());
    if (_displayedCount < total) {
        _displayedCount = qMin(_displayedCount + kPageStep, total);
        emit changed();
        return;
    }
    if (!_aiResponse && !_isNearbyActive && _entryProvider && _entryProvider->hasMoreEntries()) {
        // The scroll that reached the end asked for these cards: they show as the page arrives,
        // not at a next scroll that may never come.
        _displayedCount = total + kPageStep;
        detach(_entryProvider->loadNextPage(), kTag);
    }
}

void HomeScreenController::showAllNotes() {
    // The nearby filter and the shown count stay; the answer would hide the list asked for.
    _clearAiResponse();
    _setSearchText(QString());
    if (_entryProvider) detach(_entryProvider->searchEntries(QString()), kTag);
    emit changed();
}

void HomeScreenController::_searchByTag(const QString& tag) {
    _clearAiResponse();
    _resetPagination();
    _setSearchText(tag);
    if (_entryProvider) detach(_entryProvider->searchEntries(tag), kTag);
    emit changed();
}

void HomeScreenController::_handleDetailResult(const QVariantMap& result) {
    EntryProvider* provider = _entryProvider;
    const QString action = result.value(QStringLiteral("action")).toString();
    if (action == QLatin1String("trashed")) {
        std::function<void()> undo;
        const QVariant entry = result.value(QStringLiteral("entry"));
        if (provider && entry.canConvert<Entry>()) {
            const Entry note = entry.value<Entry>();
            undo = [provider, note]() { detach(provider->undoTrash(note), kTag); };
        }
        _showUndoSnackBar(QStringLiteral("Note moved to trash"), undo);
    } else if (action == QLatin1String("archived")) {
        std::function<void()> undo;
        const QString id = result.value(QStringLiteral("entryId")).toString();
        if (provider && result.contains(QStringLiteral("entryId")))
            undo = [provider, id]() { detach(provider->unarchiveEntry(id), kTag); };
        _showUndoSnackBar(QStringLiteral("Note archived"), undo);
    }
}

void HomeScreenController::dismissInsights() {
    _insightsDismissed = true;
    emit changed();
}

void HomeScreenController::onInsightTapped() {
    const QString topic = _topicGravity     ? _topicGravity->topic()
                          : _recurringTheme ? _recurringTheme->theme()
                                            : QString();
    if (!topic.isEmpty() && openTopicDigest) openTopicDigest(topic);
}

QCoro::Task<void> HomeScreenController::onMemoryTapped(Entry memory) {
    if (!pushEntryDetail) co_return;
    QPointer<HomeScreenController> self(this);
    const std::optional<QVariantMap> result = co_await pushEntryDetail(memory.id());
    if (!self || !self->_shown || !result) co_return;
    _handleDetailResult(*result);
}

QCoro::Task<bool> HomeScreenController::_onWillPop() {
    if (_aiResponse) {
        _clearAiResponse();
        co_return false;
    }
    if (_isNearbyActive) {
        onNearbyPillClosed();
        co_return false;
    }
    if (_searchHasFocus) {
        _searchHasFocus = false;
        emit searchFocusRemoved();
        emit changed();
        co_return false;
    }
    if (_searchText.isEmpty()) co_return true;
    _setSearchText(QString());
    if (_entryProvider) detach(_entryProvider->searchEntries(QString()), kTag);
    emit changed();
    co_return false;
}
