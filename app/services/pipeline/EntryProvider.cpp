#include "EntryProvider.h"

#include "AppLifecycleService.h"
#include "PipelineLog.h"
#include "TaskQueueService.h"
#include "platform/Async.h"
#include "platform/Console.h"
#include "platform/Platform.h"
#include "platform/Scheduler.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/ai/SkillsService.h"
#include "services/store/DatabaseService.h"
#include "services/store/ListSearch.h"
#include "services/store/MarkdownStorageService.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {
const QString kTag = QStringLiteral("EntryProvider");

QString describe(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

QList<Entry> toList(std::vector<Entry> v) {
    return QList<Entry>(std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
}
} // namespace

EntryProvider::EntryProvider() {
    connect(&TaskQueueService::instance(), &TaskQueueService::taskRemoved, this,
            &EntryProvider::_onTaskRemoved);
}

EntryProvider& EntryProvider::instance() {
    static EntryProvider* provider = new EntryProvider();
    return *provider;
}

QCoro::Task<void> EntryProvider::initialize() {
    Console::print(QStringLiteral("[PERF] EntryProvider.initialize: start"));

    Scheduler::instance().callLater(500ms, this, [this] {
        detach(
            [](EntryProvider* self) -> QCoro::Task<void> {
                try {
                    const auto answer = co_await OnDeviceAiService::instance().isAvailable();
                    self->_llmAvailable = answer.available;
                    Console::print(
                        QStringLiteral("[PERF] EntryProvider.initialize: isAvailable()=%1 (background)")
                            .arg(answer.available ? QStringLiteral("true") : QStringLiteral("false")));
                    if (answer.error) self->_setError(QStringLiteral("LLM initialization: ") + *answer.error);
                    self->notify();
                } catch (...) {
                    self->_llmAvailable = false;
                    self->notify();
                }
            }(this),
            kTag);
    });
    // New settings can make the model available (or not) while the app runs.
    OnDeviceAiService::instance().onSettingsUpdated = [this] { detach(refreshLlmAvailability(), kTag); };

    detach(_runWeeklyCleanupIfNeeded(), kTag);
    detach(_remakeUnorientedThumbnailsOnce(), kTag);
    detach(loadEntries(), kTag);

    MarkdownStorageService::instance().onEntryWritten = [this](const QString& id) {
        if (onLocalChange) onLocalChange(id);
    };

    detach(_seedAndCheckIndex(), kTag);

    detach(
        [](EntryProvider* self) -> QCoro::Task<void> {
            try {
                co_await self->_rehydratePendingTasks();
            } catch (const std::exception& e) {
                PipelineLog::warning(kTag, QStringLiteral("Task rehydration failed: ") + describe(e));
            }
        }(this),
        kTag);

    Console::print(
        QStringLiteral("[PERF] EntryProvider.initialize: done (entries loading, background tasks running)"));
    co_return;
}

QCoro::Task<void> EntryProvider::_seedAndCheckIndex() {
    _checkingIndex = true;
    notify();
    try {
        co_await SkillsService::instance().seedBuiltInSkills();
        // Counted as the check lists the folders, so the home screen can say how many notes it
        // reads. Only an index never checked against the folder (a first start) has them all to
        // read: any other start lists no folder, or lists it with its notes already shown.
        std::function<void(qsizetype)> filesListed;
        if (!Platform::preferences().getInt(QString::fromLatin1(DatabaseService::kVerifiedCountKey)))
            filesListed = [this](qsizetype files) {
                _noteFilesFound = int(files);
                notify();
            };
        // On a first start the cards show as soon as a first page of notes is indexed, not once all are.
        std::function<void()> firstPage = [this] { detach(loadEntries(), kTag); };
        const bool rebuilt = co_await DatabaseService::instance().verifyAndSyncIndex(firstPage, filesListed);
        Console::print(QStringLiteral("[PERF] EntryProvider.initialize: verifyAndSyncIndex done (rebuilt=%1)")
                           .arg(rebuilt ? QStringLiteral("true") : QStringLiteral("false")));
        if (rebuilt) {
            ++_indexVersion;
            co_await loadEntries();
        }
    } catch (const std::exception& e) {
        PipelineLog::warning(kTag, QStringLiteral("Background seed/verify failed: ") + describe(e));
    }
    _checkingIndex = false;
    _noteFilesFound.reset();
    notify();
}

void EntryProvider::_replaceList(QList<Entry> list, std::shared_ptr<ListSearch> search) {
    _entries = std::move(list);
    ++_listGeneration;
    _showingSearchResults = search != nullptr;
    _search = std::move(search);
}

bool EntryProvider::hasMoreEntries() const {
    if (_showingSearchResults) return _search && !_search->atEnd();
    return _entries.size() < _totalCount;
}

QCoro::Task<void> EntryProvider::_loadFirstPage(int n) {
    try {
        auto& db = DatabaseService::instance();
        // The first page shows while the live notes are counted, which takes a while for many.
        _replaceList(toList(co_await db.getAllEntries(kPageSize, 0)));
        notify();
        // Notes that came or went meanwhile moved the old total; the count may not have seen them.
        const int before = _totalCount;
        const int counted = co_await db.getAllEntriesCount();
        _totalCount = counted + (_totalCount - before);
        Console::print(QStringLiteral("[PERF] loadEntries #%1: got %2/%3 entries in %4ms")
                           .arg(n)
                           .arg(_entries.size())
                           .arg(_totalCount)
                           .arg(_loadStopwatch.elapsed()));
    } catch (const std::exception& e) {
        _setError(QStringLiteral("Failed to load entries: ") + describe(e));
    }
}

QCoro::Task<void> EntryProvider::_runSearch(QString query) {
    try {
        auto& db = DatabaseService::instance();
        // A newer search asked for while this one ran has the last word.
        auto stillAsked = [&] {
            return query.isEmpty() ? _visible.kind == Visible::allLive
                                   : _visible.kind == Visible::search && _visible.query == query;
        };
        // Every live note is the live list from its first page; a search holds its matches as row
        // ids and maps them to notes a page at a time, as the list pages.
        if (query.isEmpty()) {
            // Paging needs the live total, which a search that replaced the first load never read.
            const int total = co_await db.getAllEntriesCount();
            QList<Entry> page = toList(co_await db.getAllEntries(kPageSize, 0));
            if (!stillAsked()) co_return;
            _totalCount = total;
            _replaceList(std::move(page));
            co_return;
        }
        // A search that takes longer than a slice gives the loop its turns and stops as soon as a
        // newer one is asked for.
        auto search = std::make_shared<ListSearch>(db, query, _totalCount);
        std::vector<Entry> page = co_await search->next(kPageSize, stillAsked);
        if (!stillAsked()) co_return;
        _replaceList(toList(std::move(page)), std::move(search));
    } catch (const std::exception& e) {
        _setError(QStringLiteral("Search failed: ") + describe(e));
    }
}

QCoro::Task<void> EntryProvider::_loadVisible(int n) {
    switch (_visible.kind) {
    case Visible::firstPage:
        co_await _loadFirstPage(n);
        break;
    case Visible::allLive:
        co_await _runSearch(QString());
        break;
    case Visible::search:
        co_await _runSearch(_visible.query);
        break;
    }
}

QCoro::Task<void> EntryProvider::_runVisibleLoads() {
    _isLoading = true;
    _reloadPending = false;
    notify();
    // A load or search asked for while a pass runs is one more pass: the last request always wins,
    // and a reload of the visible list keeps the search it shows.
    do {
        const int n = ++_loadCount;
        _loadStopwatch.restart();
        Console::print(QStringLiteral("[PERF] loadEntries #%1: start").arg(n));
        const QList<Completion<void>> waiting = std::exchange(_passWaiters, {});
        co_await _loadVisible(n);
        const qint64 ms = _loadStopwatch.elapsed();
        if (ms > 50)
            Console::print(
                QStringLiteral("[JANK] loadEntries #%1 took %2ms (Threshold: 50ms)").arg(n).arg(ms));
        for (Completion<void> w : waiting)
            w.complete();
    } while (std::exchange(_reloadPending, false));
    _isLoading = false;
    _isInitialized = true;
    notify();
}

QCoro::Task<void> EntryProvider::loadEntries() {
    // The whole list shown after a cleared search is not kept: a reload gives the first page again.
    if (_visible.kind == Visible::allLive) _visible = {};
    if (_isLoading) {
        _reloadPending = true;
        Console::print(QStringLiteral("[PERF] loadEntries: deferred (already loading)"));
        co_return;
    }
    co_await _runVisibleLoads();
}

QCoro::Task<void> EntryProvider::loadNextPage() {
    if (_isLoadingMore || !hasMoreEntries()) co_return;
    _isLoadingMore = true;
    notify();
    const quint64 generation = _listGeneration;
    try {
        auto& db = DatabaseService::instance();
        // Search results page through their own matches: live notes appended to them would mix
        // the two lists.
        QList<Entry> page;
        if (_showingSearchResults) {
            // Held here: a reload meanwhile replaces the list's search.
            const std::shared_ptr<ListSearch> search = _search;
            page = toList(co_await search->next(
                kPageSize, [this, generation] { return generation == _listGeneration; }));
        } else {
            page = toList(co_await db.getAllEntries(kPageSize, int(_entries.size())));
        }
        // A reload while the page was on its way makes it a page of a list that is gone.
        if (generation == _listGeneration && !page.isEmpty()) {
            QSet<QString> present;
            for (const auto& e : _entries)
                present.insert(e.id());
            QList<Entry> next = _entries;
            for (auto& e : page)
                if (!present.contains(e.id())) next.append(std::move(e));
            _entries = std::move(next);
        }
    } catch (const std::exception& e) {
        _setError(QStringLiteral("Failed to load more entries: ") + describe(e));
    }
    _isLoadingMore = false;
    notify();
}

QCoro::Task<void> EntryProvider::searchEntries(QString query) {
    if (query.startsWith(QLatin1Char('#'))) query = query.mid(1);
    _visible =
        query.isEmpty() ? VisibleRequest{Visible::allLive, {}} : VisibleRequest{Visible::search, query};
    if (_isLoading) {
        // The load under way would otherwise finish last and overwrite the results.
        _reloadPending = true;
        Completion<void> done;
        _passWaiters.append(done);
        co_await done;
        co_return;
    }
    co_await _runVisibleLoads();
}

QCoro::Task<void> EntryProvider::refreshLlmAvailability() {
    // The availability query has no time limit: a native side that never answers holds one ask.
    if (_refreshingLlm) co_return;
    _refreshingLlm = true;
    const AiAvailability answer = co_await OnDeviceAiService::instance().recheckAvailability();
    _refreshingLlm = false;
    if (answer.available == _llmAvailable) co_return;
    _llmAvailable = answer.available;
    notify();
}

std::optional<QString> EntryProvider::activeSearch() const {
    if (_visible.kind == Visible::search) return _visible.query;
    return std::nullopt;
}

QCoro::Task<std::optional<Entry>> EntryProvider::getEntryById(QString id) {
    try {
        co_return co_await DatabaseService::instance().getEntryById(id);
    } catch (const std::exception& e) {
        _setError(QStringLiteral("Failed to get entry: ") + describe(e));
        co_return std::nullopt;
    }
}

QCoro::Task<QList<Entry>> EntryProvider::getArchivedEntries() {
    co_return (co_await queryArchivedEntries()).value_or(QList<Entry>{});
}

QCoro::Task<QList<Entry>> EntryProvider::getDeletedEntries() {
    co_return (co_await queryDeletedEntries()).value_or(QList<Entry>{});
}

QCoro::Task<std::optional<QList<Entry>>> EntryProvider::queryArchivedEntries(std::optional<int> first) {
    try {
        auto& db = DatabaseService::instance();
        if (first) co_return toList(co_await db.getArchivedEntriesFirst(*first));
        co_return toList(co_await db.getArchivedEntries());
    } catch (const std::exception& e) {
        _setError(QStringLiteral("Failed to get archived entries: ") + describe(e));
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QList<Entry>>> EntryProvider::queryDeletedEntries(std::optional<int> first) {
    try {
        auto& db = DatabaseService::instance();
        if (first) co_return toList(co_await db.getDeletedEntriesFirst(*first));
        co_return toList(co_await db.getDeletedEntries());
    } catch (const std::exception& e) {
        _setError(QStringLiteral("Failed to get deleted entries: ") + describe(e));
        co_return std::nullopt;
    }
}

QCoro::Task<QList<Entry>> EntryProvider::getAllEntriesForAiSearch() {
    try {
        co_return toList(co_await DatabaseService::instance().getAllEntriesUnfiltered());
    } catch (const std::exception& e) {
        _setError(QStringLiteral("Failed to get entries: ") + describe(e));
        co_return QList<Entry>{};
    }
}

double EntryProvider::_calculateDistance(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kPi = 3.141592653589793;
    constexpr double kEarthRadiusKm = 6371;
    const double toRad = kPi / 180;
    const double dLat = (lat2 - lat1) * toRad;
    const double dLon = (lon2 - lon1) * toRad;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) + std::cos(lat1 * toRad) *
                                                                   std::cos(lat2 * toRad) *
                                                                   std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a)) * kEarthRadiusKm;
}

QCoro::Task<QList<Entry>> EntryProvider::getNearbyEntries(double latitude, double longitude) {
    try {
        const std::vector<Entry> withPlace = co_await DatabaseService::instance().getEntriesWithLocation();
        QList<std::pair<double, Entry>> near;
        for (const auto& e : withPlace) {
            if (!e.latitude() || !e.longitude())
                throw std::runtime_error(
                    ("note " + e.id() + " has a place but no coordinates").toStdString());
            const double d = _calculateDistance(latitude, longitude, *e.latitude(), *e.longitude());
            if (!std::isnan(d) && d <= 5.0) near.append({d, e});
        }
        std::stable_sort(near.begin(), near.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<Entry> out;
        for (auto& p : near)
            out.append(std::move(p.second));
        co_return out;
    } catch (const std::exception& e) {
        _setError(QStringLiteral("Failed to get nearby entries: ") + describe(e));
        co_return QList<Entry>{};
    }
}

void EntryProvider::_upsertEntryInMemory(const Entry& note) {
    _upsertEntryInMemory(note, std::nullopt);
}

void EntryProvider::_upsertEntryInMemory(const Entry& note, std::optional<bool> wasLive) {
    // The visible list holds what a reload of it would hold: a screen saving an archived or trashed
    // note (a built-in skill is archived) must not slip it into the home list or count it as live.
    if (!isLive(note)) {
        const bool listed = std::any_of(_entries.begin(), _entries.end(),
                                        [&](const Entry& e) { return e.id() == note.id(); });
        if (listed) _removeFromVisibleList(note.id());
        if (wasLive.value_or(false) && !isLive(note)) --_totalCount;
        notify();
        return;
    }
    QList<Entry> next = _entries;
    for (qsizetype i = 0; i < next.size(); ++i) {
        if (next[i].id() == note.id()) {
            next[i] = note;
            _entries = std::move(next);
            notify();
            return;
        }
    }
    next.prepend(note);
    _entries = std::move(next);
    // A saved note from beyond the loaded pages was counted already; only a note that just became
    // live adds one. Callers that cannot tell keep the plain rule.
    if (!wasLive || (isLive(note) && !*wasLive)) ++_totalCount;
    notify();
}

void EntryProvider::_putBackInMemory(const Entry& note, bool wasLive) {
    const bool listed =
        std::any_of(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.id() == note.id(); });
    if (listed || !isLive(note)) {
        _upsertEntryInMemory(note, wasLive);
        return;
    }
    // The list's order: pinned notes first, then the newest created.
    const auto before = [&note](const Entry& e) {
        if (note.isPinned() != e.isPinned()) return note.isPinned();
        return note.createdAt().toEpochMicros() > e.createdAt().toEpochMicros();
    };
    const qsizetype at = std::find_if(_entries.cbegin(), _entries.cend(), before) - _entries.cbegin();
    // Behind every loaded note while more are in the store: its place is on a page not loaded yet.
    const bool unloadedPage = at == _entries.size() && hasMoreEntries();
    if (!wasLive) ++_totalCount;
    if (unloadedPage) {
        notify();
        return;
    }
    QList<Entry> next = _entries;
    next.insert(at, note);
    _entries = std::move(next);
    notify();
}

void EntryProvider::_updateEntryInMemory(const Entry& note) {
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        if (_entries[i].id() != note.id()) continue;
        QList<Entry> next = _entries;
        next[i] = note;
        _entries = std::move(next);
        return;
    }
}

void EntryProvider::_removeFromVisibleList(const QString& id) {
    QList<Entry> next;
    next.reserve(_entries.size());
    for (const auto& e : _entries)
        if (e.id() != id) next.append(e);
    _entries = std::move(next);
}

void EntryProvider::_setError(const QString& text) {
    _error = text;
    Console::print(QStringLiteral("EntryProvider ERROR: ") + text);
    notify();
}

void EntryProvider::clearError() {
    _error.reset();
    notify();
}
