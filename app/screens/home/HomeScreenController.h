#pragma once
// The home screen's state and operations: start-up after the first frame (the note state holder,
// memories, insights, recent questions, the start-up sync and the sync hook, deep links), the search
// field's rules, the recent-question chips, the nearby filter, paging and the detail screen's
// results, asking the notes, and selecting notes to run a multi-note skill over. The view
// (HomeScreen) draws this state and forwards the person's clicks and keys.
//
// Split by concern: HomeScreenController.cpp (start-up, list and search), HomeScreenControllerAsk.cpp
// (asking) and HomeScreenControllerSelection.cpp (selection and multi-note skills).

#include "models/Entry.h"
#include "models/LocationData.h"
#include "models/RecurringThemeInsight.h"
#include "models/Skill.h"
#include "models/TopicGravityInsight.h"
#include "services/store/RecentSearchesService.h"
#include "services/sync/SyncResult.h"
#include "ui/MessageBar.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class EntryProvider;

class HomeScreenController : public QObject {
    Q_OBJECT
public:
    static constexpr int kPageStep = 30;
    static constexpr int kScrollSlack = 200;

    // The note state holder, read when the first frame is up.
    using ProviderSource = std::function<EntryProvider&()>;
    // What the screen uses of the sync state holder.
    struct SyncAccess {
        std::function<void()> read;               // the first read starts its initialisation
        std::function<QCoro::Task<void>()> ready; // awaits that initialisation
        std::function<bool()> isSignedIn;
        std::function<QCoro::Task<SyncResult>()> sync; // a refused request completes at once
    };
    HomeScreenController(ProviderSource entries, SyncAccess sync, QObject* parent = nullptr);
    ~HomeScreenController() override;

    // --- lifecycle ---
    void onFirstFrame(); // once, after the first frame
    void onResumed();    // the app came back to the foreground
    void dispose();

    // --- state the view draws ---
    const QList<Entry>& shownList() const; // answer sources, else nearby notes, else the visible list
    int shownCount() const;                // cards to build: _displayedCount clamped to the list
    bool showsProgressRow() const { return shownCount() < int(shownList().size()); }
    bool showsEmptyState() const;
    // The list is empty because the start-up check is still reading the note files into the index
    // (a first start on a folder of notes); the empty state says so, with a count.
    bool readsNotes() const;
    QString emptyTitle() const;
    QString emptyText() const;
    bool listBlank() const; // empty list before the notes are initialised
    bool showsMemories() const;
    bool showsInsight() const;
    bool showsAnswer() const { return _aiResponse.has_value(); }
    QStringList recentChips() const { return _recentSearches.mid(0, 3); }
    QString searchText() const { return _searchText; }
    bool searchHasFocus() const { return _searchHasFocus; }

    // --- the person's actions ---
    void onSearchEdited(const QString& text); // typing only, never text the screen puts in
    void onSearchTapped();
    void onSearchFocusChanged(bool focused);
    void onClearSearch();
    void onEscape();
    void onRecentChip(const QString& question);
    void onNearbyChip();
    void onNearbyPillClosed();
    void onScrolled(int offset, int maximum);
    void onScrollStarted();
    void dismissInsights();
    // The insight card's tap: the digest of the topic, else of the recurring theme's word.
    void onInsightTapped();
    // A memory's tap: its detail screen, whose result goes to _handleDetailResult (a tag search
    // from there does nothing).
    QCoro::Task<void> onMemoryTapped(Entry memory);
    QCoro::Task<void> _dismissMemories();
    // The back key; true would close the app, which this desktop leaves to the window.
    QCoro::Task<bool> _onWillPop();

    void _searchByTag(const QString& tag);
    void _handleDetailResult(const QVariantMap& result);
    void _loadMoreEntries();
    void _resetPagination() { _displayedCount = kPageStep; }
    void _clearAiResponse();
    QCoro::Task<void> _toggleNearbyFilter();

    // "All Notes" of the drawer: every live note, with the answer that would hide them cleared.
    void showAllNotes();

    // --- asking ---
    bool askShown() const { return _searchHasFocus || !_searchText.isEmpty(); }
    bool askEnabled() const;
    QCoro::Task<void> _performAiSearch();

    // --- selection and multi-note skills ---
    void _enterMultiSelectMode(const QString& id);
    void _toggleEntrySelection(const QString& id);
    void _exitMultiSelectMode();
    QString selectionCountText() const; // "1 note selected", "2 notes selected"
    QString runSkillLabel() const { return QStringLiteral("Run Skill on %1").arg(_selectedIds.size()); }
    QCoro::Task<void> _runMultiSkill();

    // Applies the edited output as the chosen type; a failure is thrown with the text to show.
    using SkillApply = std::function<QCoro::Task<void>(QString text, SkillOutputType type)>;
    // What the view opens for a run (sheets and dialogs); tests put stand-ins in.
    std::function<QCoro::Task<std::optional<Skill>>(QList<Skill> skills, int noteCount)> pickSkill;
    std::function<void(QString text)> showProgress;
    std::function<void()> closeProgress;
    std::function<QCoro::Task<void>(SkillOutputType type, SkillApply apply, QString output,
                                    QString skillName)>
        showSkillResult;

    // Post-sync steps: the end of every sync the home screen starts (the Drive dialog uses it too).
    static QCoro::Task<void> runPostSyncSteps(SyncResult result, EntryProvider& provider,
                                              std::function<void()> afterReload = {});

    // The position for the nearby filter (the location service; tests give one).
    std::function<QCoro::Task<std::optional<LocationData>>()> currentLocation;

    // Where the screen opens other screens; set by the view (a navigator push) or by tests.
    std::function<void(QString entryId)> openEntryDetail;
    std::function<void(QString text)> openEditorWithText;
    std::function<void(QStringList files)> openEditorWithImages;
    std::function<void(QString topic)> openTopicDigest;
    std::function<QCoro::Task<std::optional<QVariantMap>>(QString entryId)> pushEntryDetail;

    // Fields of the screen's state (read by the view and tests).
    std::optional<QString> _lastShownError;
    std::optional<QString> _aiResponse;
    QList<Entry> _aiSourceEntries;
    bool _isAiSearching = false;
    QStringList _recentSearches;
    bool _showRecentSearches = false;
    bool _isNearbyActive = false;
    std::optional<QList<Entry>> _nearbyEntries;
    bool _isMcpRunning = false;
    bool _isMultiSelectMode = false;
    QSet<QString> _selectedIds;
    QList<Entry> _memories;
    bool _memoriesDismissed = false;
    int _versionTapCount = 0;
    bool _devMode = false;
    std::optional<TopicGravityInsight> _topicGravity;
    std::optional<RecurringThemeInsight> _recurringTheme;
    bool _insightsDismissed = false;
    int _displayedCount = kPageStep;
    EntryProvider* _entryProvider = nullptr;

    static inline const QString kMemoryDismissedKey = QStringLiteral("memory_dismissed_date");

signals:
    void changed();                     // rebuild what depends on the state
    void searchTextSet(const QString&); // text the screen itself put into the field
    void searchFocusRemoved();
    void searchFocusKept();
    // A message bar to show; `clearOthers` removes every bar first.
    void message(const MessageBar& bar, bool clearOthers);

private:
    QCoro::Task<void> _initApp(EntryProvider* provider);
    QCoro::Task<void> _loadMemories();
    QCoro::Task<void> _loadInsights();
    // Starts the insights without waiting; a failure is logged.
    void _startLoadingInsights();
    QCoro::Task<void> _loadRecentSearches();
    QCoro::Task<void> _syncOnAppStart();
    QCoro::Task<void> _syncHook();
    void _initDeepLinks();
    void _onProviderChange();
    void _showError(const QString& message);
    void _showUndoSnackBar(const QString& message, std::function<void()> undo);
    void _setSearchText(const QString& text);
    static QString _today();
    void _showSkillFailure(const QString& text);
    QCoro::Task<void> _applySkillOutput(Skill skill, QString targetId, QString text, SkillOutputType type);

    ProviderSource _entries;
    SyncAccess _sync;
    RecentSearchesService _recentSearchesService;
    QString _searchText;
    bool _searchHasFocus = false;
    bool _shown = true; // false once disposed: awaited steps check it before touching the screen
    bool _firstFrameDone = false;
    // The note state holder's index version when the memories and insights were last asked for.
    int _seenIndexVersion = 0;
    // Moves on with every question asked and every change that drops an answer: an answer that
    // comes back for an older question is not shown.
    quint64 _askGeneration = 0;
};
