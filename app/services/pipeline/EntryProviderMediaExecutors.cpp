// The executors for transcripts, text and labels in images, image descriptions and titles, and web
// and video content, with the rename of notes still named after their kind and the thumbnails made
// beside the queue. None of them throws to the queue: each logs its failure and ends normally.

#include "AgentService.h"
#include "AppLifecycleService.h"
#include "EntryProvider.h"
#include "platform/Async.h"
#include "platform/Console.h"
#include "platform/Scheduler.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/content/AudioService.h"
#include "services/content/ImageLabelingService.h"
#include "services/content/LinkContentService.h"
#include "services/content/TextRecognitionService.h"
#include "services/content/ThumbnailService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QRegularExpression>
#include <QSet>

using namespace std::chrono_literals;

namespace {
// Label passed to detach for the transcript-formatting task, so anything logged for that detached
// task names this provider.
const QString kTag = QStringLiteral("EntryProvider");

// Used in every catch (...) below to turn the exception in flight into log text.
QString errorText(std::exception_ptr e) {
    return describeException(std::move(e));
}

// True for a note that no longer exists or is marked deleted. Executors check it before saving, so
// a note removed while slow work ran gets nothing written.
bool isGone(const std::optional<Entry>& note) {
    return !note || note->isDeleted();
}

// The first image with `change` applied; the others unchanged.
QList<ImageData> withFirstImage(const QList<ImageData>& images, const ImageData::Changes& change) {
    QList<ImageData> out = images;
    // An empty image list stays empty: a result meant for the first image is dropped rather than
    // creating an image.
    if (!out.isEmpty()) out[0] = out[0].copyWith(change);
    return out;
}

// Example: ["a", "b"] gives "[a, b]"; an empty list gives "[]".
QString bracketed(const QStringList& items) {
    return u'[' + items.join(QStringLiteral(", ")) + u']';
}
} // namespace

bool EntryProvider::_isLinkOnlyContent(const QString& content) {
    static const QRegularExpression url(QStringLiteral(R"(https?://[^\s<>\[\]"]+)"),
                                        QRegularExpression::CaseInsensitiveOption |
                                            QRegularExpression::UseUnicodePropertiesOption);
    QString rest = content;
    rest.remove(url);
    return rest.trimmed().isEmpty();
}

// Each path gets its own zero-delay callLater, with this provider as the context, so thumbnails
// are made after control returns to the event loop and not on the executor's path. An empty list
// schedules nothing. The lambda holds its own copy of the path.
void EntryProvider::_generateThumbnailsAsync(const QStringList& imagePaths) {
    for (const QString& path : imagePaths)
        Scheduler::instance().callLater(0ms, this, [path] {
            detach(ThumbnailService::instance().generateThumbnail(path), QStringLiteral("ThumbnailService"));
        });
}

// Only a note whose stored filename ends in "-note.md" is renamed. Any other note is returned
// exactly as passed in. The result is the note as stored after the rename, or the freshly read
// note when no rename is due, so callers can go on with the current record.
QCoro::Task<Entry> EntryProvider::_renameToMeaningfulFilename(Entry note) {
    const std::optional<QString> current = note.filename();
    // Example: "notes/abc-note.md" qualifies, while "notes/ideas.md" or a missing filename returns
    // the note untouched.
    if (!current || current->isEmpty() || !current->endsWith(QLatin1String("-note.md"))) co_return note;
    auto& db = DatabaseService::instance();
    auto& store = MarkdownStorageService::instance();

    // Decide on the note as stored now: one moved or trashed since it was saved keeps its name.
    const std::optional<Entry> fresh = co_await db.getEntryById(note.id());
    // With no stored record the input is returned; a deleted record, or one whose filename
    // changed, is returned as read.
    if (isGone(fresh) || fresh->filename() != current) co_return fresh.value_or(note);
    const QString wanted = MarkdownStorageService::generateFilename(*fresh);
    // The generated name is compared with only the part after the last slash. With no slash,
    // lastIndexOf gives -1 and mid(0) keeps the whole name. So "a/b-note.md" against "b-note.md"
    // means nothing to do.
    if (wanted == current->mid(current->lastIndexOf(u'/') + 1)) co_return *fresh;

    // A name free in the note's own folder: another note's file is never taken over.
    const QString target = co_await store.getUniqueFilename(*fresh, std::nullopt);
    Console::print(QStringLiteral("EntryProvider: Renaming %1 → %2").arg(*current, target));
    // The database record and then the in-memory copy take the new name before the old file is
    // touched.
    const Entry renamed = fresh->copyWith({.filename = target});
    co_await db.updateEntry(renamed);
    _updateEntryInMemory(renamed);

    // The old file goes only once the new one is safely written, and only while it is still this note.
    const MarkdownStorageService::ReadResult old = store.readEntryFile(*current);
    // The old path is deleted only if it still reads as a valid file carrying this note's id. A
    // file now belonging to another note, or one that fails to read, stays.
    if (old.status == MarkdownStorageService::ReadResult::Status::Ok && old.entry->id() == note.id())
        co_await store.deleteEntry(*current);
    co_return renamed;
}

// Transcribes the audio and writes the transcript, plus a trace line, into the note in one save.
// On a successful save it renames the note, starts tag generation and, when a language model is
// available, transcript formatting. The pending-transcription mark is cleared at the end whatever
// happened.
QCoro::Task<void> EntryProvider::_executeTranscription(QString id, QString audioPath) {
    Console::print(QStringLiteral("EntryProvider: Executing transcription for ") + id);
    Console::print(QStringLiteral("EntryProvider: Audio path: ") + audioPath);
    auto& db = DatabaseService::instance();
    try {
        const QString transcript = co_await AudioService::instance().transcribeAudio(audioPath);
        // A transcript starting with "Error:" is treated as a failure, like an empty one: nothing
        // is saved.
        if (!transcript.isEmpty() && !transcript.startsWith(QLatin1String("Error:"))) {
            Console::print(
                QStringLiteral("EntryProvider: Transcription complete: %1 chars").arg(transcript.size()));
            const std::optional<Entry> note = co_await db.getEntryById(id);
            if (!isGone(note)) {
                const QString line =
                    QStringLiteral("AgentService: Transcription complete (%1 chars)").arg(transcript.size());
                // The trace line goes with the result: one write of the note.
                const QString traced = AgentService::stepLine(id, line);
                const std::optional<Entry> saved =
                    co_await _saveProcessingResult(id, [&](const Entry& fresh) {
                        // The transcript becomes the note's text only when the fresh note has
                        // none; existing text is kept, and the transcript still goes to its own
                        // field.
                        return fresh.copyWith(
                            {.content = fresh.content().isEmpty() ? transcript : fresh.content(),
                             .transcription = transcript,
                             .agentTrace = AgentService::extendedTrace(fresh.agentTrace(), QStringList{traced})});
                    });
                // An empty optional means the save did not happen, so the rename, tags and
                // formatting are all skipped.
                if (saved) {
                    _changedByProcessing.insert(id);
                    co_await _renameToMeaningfulFilename(*saved);
                    _generateTagsAsync(id, transcript);
                    if (_isLlmAvailable()) _formatTranscriptAsync(id, transcript);
                }
            }
        } else {
            if (transcript.isEmpty())
                Console::print(QStringLiteral("EntryProvider: Transcription returned empty"));
            else
                Console::print(QStringLiteral("EntryProvider: Transcription error: ") + transcript);
            // On a failed transcription, tags still come from the note's existing text if there is
            // any.
            const std::optional<Entry> note = co_await db.getEntryById(id);
            if (note && !note->content().isEmpty()) _generateTagsAsync(id, note->content());
        }
        Console::print(QStringLiteral("EntryProvider: Transcription task complete for ") + id);
    } catch (...) {
        Console::print(QStringLiteral("EntryProvider: Transcription failed for %1: %2")
                           .arg(id, errorText(std::current_exception())));
    }
    // Placed after the try block so the pending mark is cleared on success, on a logged failure
    // and on an exception alike.
    _finishExecutor(id, &_pendingTranscription);
}

void EntryProvider::_formatTranscriptAsync(const QString& id, const QString& transcript) {
    // The note is marked pending and listeners are notified before the work is scheduled, so
    // formatting shows as pending at once. _formatTranscript clears the mark when done.
    _pendingTranscriptFormatting.insert(id);
    notify();
    Scheduler::instance().callLater(
        0ms, this, [this, id, transcript] { detach(_formatTranscript(id, transcript), kTag); });
}

QCoro::Task<void> EntryProvider::_formatTranscript(QString id, QString transcript) {
    Console::print(QStringLiteral("EntryProvider: Formatting transcript for ") + id);
    try {
        const AiTextResult r = co_await OnDeviceAiService::instance().formatTranscript(transcript);
        // Empty text with no error logs nothing and saves nothing.
        if (r.text && !r.text->isEmpty()) {
            const QString formatted = *r.text;
            if (co_await _saveProcessingResult(id, [&](const Entry& fresh) {
                    return fresh.copyWith({.formattedTranscript = formatted});
                }))
                Console::print(QStringLiteral("EntryProvider: Transcript formatted for ") + id);
        } else if (r.error) {
            Console::print(
                QStringLiteral("EntryProvider: Transcript formatting error for %1: %2").arg(id, *r.error));
        }
    } catch (...) {
        Console::print(QStringLiteral("EntryProvider: Transcript formatting failed for %1: %2")
                           .arg(id, errorText(std::current_exception())));
    }
    // Formatting can be a note's last pending work; its snapshot is due then as after any executor.
    _finishExecutor(id, &_pendingTranscriptFormatting);
}

// Recognizes text across all given images and stores the combined string on the first image, with
// a trace line. Tags are generated from that text after a successful save.
QCoro::Task<void> EntryProvider::_executeOCR(QString id, QStringList imagePaths) {
    Console::print(
        QStringLiteral("EntryProvider: Executing OCR for %1 on %2 images").arg(id).arg(imagePaths.size()));
    auto& db = DatabaseService::instance();
    try {
        const QString text = co_await TextRecognitionService::instance().recognizeTextFromImages(imagePaths);
        if (!text.isEmpty()) {
            Console::print(QStringLiteral("EntryProvider: OCR found %1 characters").arg(text.size()));
            const std::optional<Entry> note = co_await db.getEntryById(id);
            if (!isGone(note)) {
                const QString line = QStringLiteral("AgentService: OCR extracted %1 chars from %2 image(s)")
                                         .arg(text.size())
                                         .arg(imagePaths.size());
                const QString traced = AgentService::stepLine(id, line);
                if (co_await _saveProcessingResult(id, [&](const Entry& fresh) {
                        return fresh.copyWith(
                            {.images = withFirstImage(fresh.images(), {.text = text}),
                             .agentTrace = AgentService::extendedTrace(fresh.agentTrace(), QStringList{traced})});
                    })) {
                    _changedByProcessing.insert(id);
                    _generateTagsAsync(id, text);
                }
            }
        } else {
            Console::print(QStringLiteral("EntryProvider: OCR found no text in images"));
        }
        Console::print(QStringLiteral("EntryProvider: OCR complete for ") + id);
    } catch (...) {
        Console::print(QStringLiteral("EntryProvider: OCR failed for %1: %2")
                           .arg(id, errorText(std::current_exception())));
    }
    _finishExecutor(id, &_pendingOcr);
}

// Labels the images and merges the bounded labels into the note's tags and onto the first image. A
// successful save then starts the image description chain.
QCoro::Task<void> EntryProvider::_executeImageLabeling(QString id, QStringList imagePaths) {
    Console::print(QStringLiteral("EntryProvider: Executing image labeling for %1 on %2 images")
                       .arg(id)
                       .arg(imagePaths.size()));
    auto& db = DatabaseService::instance();
    try {
        const QStringList found = co_await ImageLabelingService::instance().getLabelsFromImages(imagePaths);
        // Labels become tags: held to the bounds of a model's list like every other way in.
        const QStringList labels = OnDeviceAiService::boundedList(found);
        if (!labels.isEmpty()) {
            Console::print(QStringLiteral("EntryProvider: Found %1 labels: %2")
                               .arg(labels.size())
                               .arg(labels.join(QStringLiteral(", "))));
            const std::optional<Entry> note = co_await db.getEntryById(id);
            if (!isGone(note)) {
                const auto saved = co_await _saveProcessingResult(id, [&](const Entry& fresh) {
                    // Existing tags come first and duplicates keep their first position: tags
                    // [cat] plus labels [cat, dog] give [cat, dog].
                    QStringList tags = fresh.tags() + labels;
                    tags.removeDuplicates();
                    return fresh.copyWith(
                        {.tags = tags, .images = withFirstImage(fresh.images(), {.labels = labels})});
                });
                if (saved) {
                    _changedByProcessing.insert(id);
                    _runImageDescriptionAsync(id, labels);
                    // This uses the note as read before the save. Tags come from the labels only
                    // when there is no note text or image text to feed them instead.
                    if (note->content().isEmpty() && !note->hasImageText())
                        _generateTagsAsync(id, labels.join(u' '));
                }
            }
        } else {
            Console::print(QStringLiteral("EntryProvider: No labels detected in images"));
        }
        Console::print(QStringLiteral("EntryProvider: Image labeling complete for ") + id);
    } catch (...) {
        Console::print(QStringLiteral("EntryProvider: Image labeling failed for %1: %2")
                           .arg(id, errorText(std::current_exception())));
    }
    _finishExecutor(id, &_pendingImageLabeling);
}

// Waits until the app is in the foreground before calling the on-device model. A result counts
// only when it has text and no error.
QCoro::Task<void> EntryProvider::_executeImageDescription(QString id, QStringList labels) {
    Console::print(QStringLiteral("EntryProvider: Executing image description for ") + id);
    try {
        co_await AppLifecycleService::instance().waitForForeground();
        const AiTextResult r = co_await OnDeviceAiService::instance().describeImageFromLabels(labels);
        if (r.text && !r.error) {
            const QString description = *r.text;
            Console::print(QStringLiteral("EntryProvider: Generated image description: ") + description);
            const std::optional<Entry> note = co_await DatabaseService::instance().getEntryById(id);
            if (!isGone(note) && co_await _saveProcessingResult(id, [&](const Entry& fresh) {
                    return fresh.copyWith(
                        {.images = withFirstImage(fresh.images(), {.description = description})});
                })) {
                // The note as read before the save decides this. For a note without text, tags
                // come from the description, followed by any image text after a blank line, and a
                // title is then generated.
                if (note->content().isEmpty()) {
                    const QString imageText = note->imageText().value_or(QString());
                    _generateTagsAsync(id, imageText.isEmpty()
                                               ? description
                                               : description + QStringLiteral("\n\n") + imageText);
                    _runImageTitleAsync(id, labels, description);
                }
            }
        } else {
            Console::print(QStringLiteral("EntryProvider: Failed to generate image description: ") +
                           r.error.value_or(QStringLiteral("null")));
        }
    } catch (...) {
        Console::print(QStringLiteral("EntryProvider: Error generating image description: ") +
                       errorText(std::current_exception()));
    }
}

// Asks the model for a title from the labels and description and sets it as the note's text, only
// while the note still has none.
QCoro::Task<void> EntryProvider::_executeImageTitle(QString id, QStringList labels, QString description) {
    Console::print(QStringLiteral("EntryProvider: Executing image title generation for ") + id);
    try {
        co_await AppLifecycleService::instance().waitForForeground();
        const AiTextResult r = co_await OnDeviceAiService::instance().generateImageTitle(labels, description);
        if (r.text && !r.error) {
            // Removes runs of straight double quotes and curly single or double quotes anywhere in
            // the title: "Beach Day" in quotes becomes Beach Day.
            static const QRegularExpression quotes(QStringLiteral("[\"\u2018\u2019\u201C\u201D]+"));
            QString title = r.text->trimmed();
            title.remove(quotes);
            Console::print(QStringLiteral("EntryProvider: Generated image title: ") + title);
            const std::optional<Entry> note = co_await DatabaseService::instance().getEntryById(id);
            // A note that got its own text meanwhile keeps it.
            if (!isGone(note) && note->content().isEmpty())
                co_await _saveProcessingResult(id, [&](const Entry& fresh) {
                    // The check is repeated on the fresh note because text may arrive between the
                    // read and the save. In that case the note is returned unchanged.
                    return fresh.content().isEmpty() ? fresh.copyWith({.content = title}) : fresh;
                });
        } else {
            Console::print(QStringLiteral("EntryProvider: Failed to generate image title: ") +
                           r.error.value_or(QStringLiteral("null")));
        }
    } catch (...) {
        Console::print(QStringLiteral("EntryProvider: Error generating image title: ") +
                       errorText(std::current_exception()));
    }
}

// Fetches content for the URLs in the text, stores one link record per result and adds a trace
// line. When the note is only links, it puts the first page's title at its top. Tags are generated
// in every outcome: from the note plus the summaries, from the note alone, or, after an exception,
// from its text.
QCoro::Task<void> EntryProvider::_executeFetchLinkContent(QString id, QString text) {
    Console::print(QStringLiteral("[FETCH] _executeFetchLinkContent: entryId=%1 urls=%2")
                       .arg(id.left(8), bracketed(LinkContentService::extractUrls(text))));
    auto& db = DatabaseService::instance();
    // co_await is not allowed inside a catch handler, so the failure is recorded here and the
    // fallback read happens after the try block.
    bool failed = false;
    try {
        const QList<LinkContent> results = co_await LinkContentService::instance().fetchAllLinkContent(text);
        Console::print(QStringLiteral("[FETCH] fetchAllLinkContent returned %1 results").arg(results.size()));
        if (!results.isEmpty()) {
            Console::print(QStringLiteral("EntryProvider: Fetched %1 link contents").arg(results.size()));
            const std::optional<Entry> note = co_await db.getEntryById(id);
            if (!isGone(note)) {
                QStringList urls;
                QSet<QString> fetched;
                QList<LinkData> newLinks;
                QStringList summaries;
                const Timestamp now = Timestamp::nowLocal();
                for (const LinkContent& r : results) {
                    urls << r.url;
                    fetched.insert(r.url);
                    summaries << r.toSummary();
                    // summaries.last() is the summary just appended for this result, so each link
                    // stores its own summary.
                    newLinks << LinkData(r.url,
                                         {.title = r.title, .content = summaries.last(), .fetchedAt = now});
                }
                const QString line = QStringLiteral("AgentService: Fetched content for %1 URL(s) — %2")
                                         .arg(results.size())
                                         .arg(urls.join(QStringLiteral(", ")));
                const QString traced = AgentService::stepLine(id, line);
                // The title is taken from the first result only.
                const QString title = results.first().title.value_or(QString()).trimmed();
                const auto saved = co_await _saveProcessingResult(id, [&](const Entry& fresh) {
                    QString content = fresh.content();
                    if (_isLinkOnlyContent(content) && !title.isEmpty() && !content.startsWith(title)) {
                        content = title + u'\n' + content;
                        Console::print(QStringLiteral("EntryProvider: Added link title to note: ") + title);
                    }
                    // Links for URLs fetched now are replaced by the new records, other links are
                    // kept in order, and the new ones are appended at the end.
                    QList<LinkData> links;
                    for (const LinkData& l : fresh.links())
                        if (!fetched.contains(l.url())) links << l;
                    links += newLinks;
                    return fresh.copyWith(
                        {.content = content,
                         .links = links,
                         .agentTrace = AgentService::extendedTrace(fresh.agentTrace(), QStringList{traced})});
                });
                if (saved) {
                    _changedByProcessing.insert(id);
                    const Entry renamed = co_await _renameToMeaningfulFilename(*saved);
                    // Tag text is the renamed note's text, its transcription if non-empty, then
                    // every summary, all joined by newlines.
                    QStringList parts{renamed.content()};
                    if (renamed.transcription() && !renamed.transcription()->isEmpty())
                        parts << *renamed.transcription();
                    parts << summaries.join(u'\n');
                    _generateTagsAsync(id, parts.join(u'\n'));
                }
            }
        } else {
            Console::print(
                QStringLiteral("EntryProvider: No link content fetched, generating tags from content only"));
            // With no results, tags come from the note's text plus its transcription when there is
            // one.
            if (const std::optional<Entry> note = co_await db.getEntryById(id)) {
                QString tagsText = note->content();
                if (note->transcription() && !note->transcription()->isEmpty())
                    tagsText += u'\n' + *note->transcription();
                _generateTagsAsync(id, tagsText);
            }
        }
    } catch (...) {
        Console::print(QStringLiteral("EntryProvider: Link content fetch failed for %1: %2")
                           .arg(id, errorText(std::current_exception())));
        failed = true;
    }
    if (failed) {
        try {
            // After an exception, tags come from the note's text alone. This read is guarded too,
            // so the pending mark below is still cleared.
            if (const std::optional<Entry> note = co_await db.getEntryById(id))
                _generateTagsAsync(id, note->content());
        } catch (...) {
            Console::print(QStringLiteral("EntryProvider: Link content fetch failed for %1: %2")
                               .arg(id, errorText(std::current_exception())));
        }
    }
    _finishExecutor(id, &_pendingLinkContent);
}
