#include "EntryDetailController.h"

#include "platform/Async.h"
#include "platform/Console.h"
#include "services/pipeline/EntryProvider.h"

#include <QMetaObject>

namespace {
const QString kTag = QStringLiteral("EntryDetailScreen");

EntryProvider& provider() {
    return EntryProvider::instance();
}
} // namespace

EntryDetailController::EntryDetailController(QString entryId, Host host, QObject* parent)
    : QObject(parent)
    , _entryId(std::move(entryId))
    , _host(std::move(host)) {}

EntryDetailController::View EntryDetailController::view() const {
    if (_entry) return View::note;
    return _isLoading ? View::loading : View::notFound;
}

bool EntryDetailController::isLinkContentPending() const {
    return provider().isLinkContentPending(_entryId);
}

void EntryDetailController::start() {
    connect(&provider(), &EntryProvider::changed, this, &EntryDetailController::_onProviderChanged);
    detach(load(), kTag);
    _onProviderChanged();
}

QCoro::Task<void> EntryDetailController::load(bool silent) {
    const auto alive = _lifetime.watch();
    const quint64 generation = ++_loadGeneration;
    if (!silent && !_isLoading) {
        _isLoading = true;
        emit changed();
    }
    try {
        std::optional<Entry> note = co_await provider().getEntryById(_entryId);
        if (!alive.alive()) co_return;
        // Loads overlap; the one started last decides what is shown.
        if (generation != _loadGeneration) co_return;
        _entry = std::move(note);
    } catch (const std::exception& e) {
        if (!alive.alive()) co_return;
        Console::print(QStringLiteral("EntryDetailScreen: Error loading entry: ") +
                       QString::fromUtf8(e.what()));
    }
    if (generation == _loadGeneration) _isLoading = false;
    emit changed();
}

void EntryDetailController::_onProviderChanged() {
    bool reload = false;
    // Pipeline saves and re-processing leave the update time alone, so any change the holder
    // reports for this note is a reason to read it again.
    for (const Entry& e : provider().entries())
        if (e.id() == _entryId) {
            reload = true;
            break;
        }
    if (provider().relationshipsVersion() != _lastRelationshipsVersion) {
        _lastRelationshipsVersion = provider().relationshipsVersion();
        reload = true;
    }
    if (reload) _scheduleSilentLoad();
    emit changed(); // pending flags (the link fetch) may have moved
}

void EntryDetailController::_scheduleSilentLoad() {
    if (std::exchange(_silentLoadScheduled, true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _silentLoadScheduled = false;
            detach(load(true), kTag);
        },
        Qt::QueuedConnection);
}

void EntryDetailController::onFirstFrame() {
    if (std::exchange(_firstFrameSeen, true) || !_entry) return;
    if (_entry->hasAudio() && !_entry->hasTranscription())
        detach(provider().retryTranscription(_entryId), kTag);
}

QCoro::Task<std::optional<Entry>> EntryDetailController::_freshNote() {
    co_return co_await provider().getEntryById(_entryId);
}

QCoro::Task<void> EntryDetailController::togglePin() {
    const auto alive = _lifetime.watch();
    const std::optional<Entry> fresh = co_await _freshNote();
    if (!fresh) co_return;
    // Named first: gcc 12 destroys a braced temporary inside a co_await expression twice.
    const Entry pinned = fresh->copyWith({.isPinned = !fresh->isPinned()});
    co_await provider().updateEntry(pinned, false);
    if (alive.alive()) co_await load(true);
}

QCoro::Task<void> EntryDetailController::archive() {
    const auto alive = _lifetime.watch();
    const QString id = _entryId;
    co_await provider().archiveEntry(id);
    if (alive.alive())
        _host.close(QVariantMap{{QStringLiteral("action"), QStringLiteral("archived")},
                                {QStringLiteral("entryId"), id}});
}

QCoro::Task<void> EntryDetailController::trash() {
    const auto alive = _lifetime.watch();
    const std::optional<Entry> before = co_await provider().trashEntry(_entryId);
    if (!alive.alive()) co_return;
    _host.close(QVariantMap{{QStringLiteral("action"), QStringLiteral("trashed")},
                            {QStringLiteral("entry"), before ? QVariant::fromValue(*before) : QVariant()}});
}

QCoro::Task<void> EntryDetailController::openEditor() {
    const auto alive = _lifetime.watch();
    const std::optional<Entry> fresh = co_await _freshNote();
    if (!alive.alive() || !fresh) co_return;
    QVariantMap arguments;
    arguments.insert(QStringLiteral("entry"), QVariant::fromValue(*fresh));
    co_await _host.pushNamed(QStringLiteral("editor"), arguments);
    if (alive.alive()) co_await load(true);
}

void EntryDetailController::toggleChecklistItem(int index) {
    _ticks.append(index);
    if (!_ticking) detach(_runTicks(), kTag);
}

QCoro::Task<void> EntryDetailController::_runTicks() {
    const auto alive = _lifetime.watch();
    _ticking = true;
    // One save at a time, each on the note as stored when it starts: a second quick tap keeps the
    // first tap's tick, and whatever the pipeline saved in between stays.
    while (alive.alive() && !_ticks.isEmpty()) {
        const int index = _ticks.takeFirst();
        try {
            const std::optional<Entry> fresh = co_await _freshNote();
            if (fresh) {
                const Entry ticked =
                    fresh->copyWith({.content = Entry::toggleCheckbox(fresh->content(), index)});
                co_await provider().updateEntry(ticked, false);
            }
        } catch (const std::exception&) {
            // The holder has recorded the error text; the home screen shows it.
        }
    }
    if (alive.alive()) _ticking = false;
}

void EntryDetailController::openCategory(const QString& category) {
    _host.close(QVariantMap{{QStringLiteral("searchTag"), category}});
}

void EntryDetailController::openRelatedNote(const QString& entryId) {
    if (!entryId.isEmpty()) _host.replaceWith(entryId);
}

QCoro::Task<void> EntryDetailController::reprocess() {
    const auto alive = _lifetime.watch();
    _reprocessing = true;
    emit changed();
    std::optional<bool> started;
    try {
        started = co_await provider().reprocessEntry(_entryId);
    } catch (const std::exception& e) {
        // A failed call gives the button back and puts up no bar here.
        Console::print(QStringLiteral("EntryDetailScreen: Error re-processing entry: ") +
                       QString::fromUtf8(e.what()));
    }
    if (!alive.alive()) co_return;
    if (started == true) {
        _message(QStringLiteral("Re-processing started..."), MessageBar::Look::plain,
                 std::chrono::seconds(2));
    } else if (started == false) {
        // The holder found no note to clear: nothing started, and "started" would say it had.
        _message(QStringLiteral("Re-processing failed: this note no longer exists"), MessageBar::Look::error,
                 MessageBar::kDefaultDuration);
    }
    _reprocessing = false;
    emit changed();
}

void EntryDetailController::_message(const QString& text, MessageBar::Look look,
                                     std::chrono::milliseconds duration) {
    MessageBar bar;
    bar.text = text;
    bar.look = look;
    bar.duration = duration;
    if (_host.showMessage) _host.showMessage(std::move(bar));
}
