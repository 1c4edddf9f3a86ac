#include "EntryProvider.h"
#include "TaskQueueService.h"
#include "platform/Async.h"
#include "platform/Console.h"
#include "platform/Scheduler.h"
#include "services/store/DatabaseService.h"
#include "services/store/NoteBatchReader.h"
#include "utils/Timestamp.h"

#include <QCryptographicHash>
#include <QUuid>

using namespace std::chrono_literals;

namespace {
const QString kTag = QStringLiteral("EntryProvider");

QString newTaskId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
} // namespace

QString EntryProvider::_computeContentHash(const QString& content) {
    return QString::fromLatin1(QCryptographicHash::hash(content.toUtf8(), QCryptographicHash::Md5).toHex());
}

std::optional<QString> EntryProvider::contentHashFor(const QString& id) const {
    if (!_contentHashes.contains(id)) return std::nullopt;
    return _contentHashes.value(id);
}

bool EntryProvider::isAnyProcessingPending(const QString& id) const {
    return _pendingTagGeneration.contains(id) || _pendingOcr.contains(id) ||
           _pendingImageLabeling.contains(id) || _pendingTranscription.contains(id) ||
           _pendingLinkContent.contains(id) || _pendingTranscriptFormatting.contains(id);
}

namespace {
std::optional<QString> titleOf(const Entry& e) {
    if (!e.content().isEmpty()) return e.content().section(QLatin1Char('\n'), 0, 0).trimmed();
    if (!e.images().isEmpty()) return QStringLiteral("Photo note");
    if (!e.hasAudio()) return e.filename();
    return QStringLiteral("Voice note");
}
} // namespace

std::optional<QString> EntryProvider::_titleForEntry(const QString& id) {
    if (_batch.depth > 0) {
        // Thousands of tasks in one batch would each walk the visible list.
        if (!_batch.listed) {
            _batch.listed.emplace();
            _batch.listed->reserve(_entries.size());
            for (qsizetype i = _entries.size() - 1; i >= 0; --i)
                _batch.listed->insert(_entries[i].id(), i);
        }
        const auto it = _batch.listed->constFind(id);
        if (it == _batch.listed->cend()) return std::nullopt;
        return titleOf(_entries[*it]);
    }
    for (const auto& e : _entries)
        if (e.id() == id) return titleOf(e);
    return std::nullopt;
}

void EntryProvider::_beginQueueBatch() {
    ++_batch.depth;
}

void EntryProvider::_endQueueBatch() {
    if (_batch.depth <= 0 || --_batch.depth > 0) return;
    QList<QueuedTask> tasks = std::exchange(_batch.tasks, {});
    const bool pendingChanged = std::exchange(_batch.pendingChanged, false);
    _batch.listed.reset();
    if (pendingChanged) notify();
    TaskQueueService::instance().enqueueAll(std::move(tasks));
}

QCoro::Task<void> EntryProvider::_nextSlice() {
    const int depth = _batch.depth;
    for (int i = 0; i < depth; ++i)
        _endQueueBatch();
    co_await YieldToEventLoop{};
    for (int i = 0; i < depth; ++i)
        _beginQueueBatch();
}

// Every queueing operation: mark the note pending (when the kind has a flag), then hand the bound
// executor to the queue, which replaces a waiting task of the same note and type.
void EntryProvider::_enqueue(TaskType type, QSet<QString>* pending, const QString& id,
                             std::function<QCoro::Task<void>()> work) {
    QueuedTask task(newTaskId(), id, type, std::move(work), {.title = _titleForEntry(id)});
    if (_batch.depth > 0) {
        if (pending) {
            pending->insert(id);
            _batch.pendingChanged = true;
        }
        _batch.tasks.append(std::move(task));
        return;
    }
    if (pending) {
        pending->insert(id);
        notify();
    }
    TaskQueueService::instance().enqueue(std::move(task));
}

void EntryProvider::_onTaskRemoved(const QString& id, TaskType type) {
    QSet<QString>* pending = nullptr;
    switch (type) {
    case TaskType::tagGeneration:
        pending = &_pendingTagGeneration;
        break;
    case TaskType::transcription:
        pending = &_pendingTranscription;
        break;
    case TaskType::ocr:
        pending = &_pendingOcr;
        break;
    case TaskType::imageLabeling:
        pending = &_pendingImageLabeling;
        break;
    case TaskType::linkContent:
        pending = &_pendingLinkContent;
        break;
    case TaskType::imageDescription:
    case TaskType::imageTitle:
    case TaskType::sync:
        return;
    }
    // The same work already running for the note clears the flag itself when it ends.
    if (TaskQueueService::instance().isTaskPendingOrRunning(id, type)) return;
    if (pending->remove(id)) notify();
}

void EntryProvider::_generateTagsAsync(const QString& id, const QString& text, SkillTriggerType trigger) {
    _enqueue(TaskType::tagGeneration, &_pendingTagGeneration, id,
             [this, id, text, trigger] { return _executeTagGeneration(id, text, trigger); });
}

void EntryProvider::_runTranscriptionAsync(const QString& id, const QString& audioPath) {
    _enqueue(TaskType::transcription, &_pendingTranscription, id,
             [this, id, audioPath] { return _executeTranscription(id, audioPath); });
}

void EntryProvider::_runOCRAsync(const QString& id, const QStringList& imagePaths) {
    _enqueue(TaskType::ocr, &_pendingOcr, id, [this, id, imagePaths] { return _executeOCR(id, imagePaths); });
}

void EntryProvider::_runImageLabelingAsync(const QString& id, const QStringList& imagePaths) {
    _enqueue(TaskType::imageLabeling, &_pendingImageLabeling, id,
             [this, id, imagePaths] { return _executeImageLabeling(id, imagePaths); });
}

void EntryProvider::_runImageDescriptionAsync(const QString& id, const QStringList& labels) {
    _enqueue(TaskType::imageDescription, nullptr, id,
             [this, id, labels] { return _executeImageDescription(id, labels); });
}

void EntryProvider::_runImageTitleAsync(const QString& id, const QStringList& labels,
                                        const QString& description) {
    _enqueue(TaskType::imageTitle, nullptr, id,
             [this, id, labels, description] { return _executeImageTitle(id, labels, description); });
}

void EntryProvider::_fetchLinkContentAsync(const QString& id, const QString& text) {
    _enqueue(TaskType::linkContent, &_pendingLinkContent, id,
             [this, id, text] { return _executeFetchLinkContent(id, text); });
}

QCoro::Task<std::optional<Entry>>
EntryProvider::_saveProcessingResult(QString id, std::function<Entry(const Entry&)> merge) {
    auto& db = DatabaseService::instance();
    const std::optional<Entry> fresh = co_await db.getEntryById(id);
    if (!fresh || fresh->isDeleted()) co_return std::nullopt;
    const Entry saved = merge(*fresh);
    co_await db.updateEntry(saved);
    _updateEntryInMemory(saved);
    co_return saved;
}

QCoro::Task<void> EntryProvider::_checkAndTriggerSync(QString id) {
    if (isAnyProcessingPending(id)) co_return;
    const bool changedByProcessing = _changedByProcessing.remove(id);
    if (_aiQueuedFromSync.remove(id)) {
        const std::optional<QString> hash = contentHashFor(id);
        _contentHashes.remove(id);
        if (changedByProcessing && hash) co_await _writeSnapshotAsync(id, *hash, false);
    } else if (_syncAfterProcessing.remove(id)) {
        if (const std::optional<QString> hash = contentHashFor(id)) {
            _contentHashes.remove(id);
            co_await _writeSnapshotAsync(id, *hash, true);
        }
    }
}

QCoro::Task<void> EntryProvider::_writeSnapshotAsync(QString id, QString hash, bool bumpUpdatedAt) {
    try {
        const Timestamp now = Timestamp::nowLocal();
        co_await _saveProcessingResult(id, [&](const Entry& fresh) {
            return fresh.copyWith({.updatedAt = bumpUpdatedAt ? now : fresh.updatedAt(),
                                   .aiGeneratedAt = now,
                                   .contentSnapshot = hash});
        });
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("EntryProvider: Failed to write snapshot for %1: %2")
                           .arg(id, QString::fromUtf8(e.what())));
    }
}
