#include "MarkdownStorageService.h"

#include "NoteConsole.h"
#include "NoteHeader.h"
#include "VersioningService.h"
#include "platform/AppPaths.h"
#include "platform/FutureResult.h"
#include "utils/AppLogger.h"
#include "utils/AtomicFile.h"
#include "utils/TextWhitespace.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <stdexcept>
#include <utility>

namespace {
const QStringList& noteSubfolders() {
    static const QStringList folders{QString(), QStringLiteral("archive"), QStringLiteral("trash"),
                                     QStringLiteral("skills")};
    return folders;
}

QString relPath(const QString& folder, const QString& name) {
    return folder.isEmpty() ? name : folder + u'/' + name;
}

bool isSlugWord(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// The whole file decoded, a block at a time: the text is held once, never beside its bytes.
// Every block is decoded on its own, without the bytes of a character it cuts off at its end (they
// start the next one): a decoder that carried them over would report nothing for a character cut
// off at the end of the file, and the next save would drop it for good.
bool readUtf8(QFile& file, QString& text) {
    constexpr qint64 kBlock = 4 * 1024 * 1024;
    // A text has no more UTF-16 units than its UTF-8 bytes.
    text.reserve(qsizetype(std::max<qint64>(0, file.size())));
    QByteArray block;
    QByteArray carry;
    // A byte-order mark is dropped at the start of the file only; one that begins a later block is
    // a character of the text.
    QStringDecoder first(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QStringDecoder later(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    for (QStringDecoder* decoder = &first;; decoder = &later) {
        block = carry + file.read(kBlock);
        if (file.error() != QFileDevice::NoError) return false;
        const bool last = file.atEnd() || block.size() == carry.size();
        qsizetype cut = block.size();
        if (!last) {
            // Back to the first byte of the last character, when that character may go on.
            qsizetype i = block.size() - 1;
            while (i > 0 && i > block.size() - 4 && (uchar(block[i]) & 0xC0) == 0x80)
                --i;
            if (uchar(block[i]) >= 0xC0) cut = i;
        }
        carry = block.mid(cut);
        text += (*decoder)(QByteArrayView(block).first(cut));
        if (decoder->hasError()) return false;
        if (last) break;
    }
    text.squeeze();
    return carry.isEmpty();
}

void requireSafe(const QString& relPath) {
    if (!MarkdownStorageService::isSafeNoteRelPath(relPath))
        throw std::invalid_argument(("Not a note file path: " + relPath).toStdString());
}
} // namespace

MarkdownStorageService& MarkdownStorageService::instance() {
    static MarkdownStorageService service;
    return service;
}

QCoro::Task<void> MarkdownStorageService::initialize() {
    ensureInitialized();
    co_return;
}

void MarkdownStorageService::ensureInitialized() {
    if (m_initialized) return;
    const QString docs = AppPaths::documentsDir();
    const QString notes = docs + QStringLiteral("/notes");
    const QStringList folders{notes,
                              notes + QStringLiteral("/archive"),
                              notes + QStringLiteral("/trash"),
                              notes + QStringLiteral("/skills"),
                              docs + QStringLiteral("/images"),
                              docs + QStringLiteral("/audio"),
                              docs + QStringLiteral("/.thumbnails")};
    for (const QString& f : folders)
        if (!QDir().mkpath(f)) throw std::runtime_error(("Cannot create folder " + f).toStdString());
    m_notesDir = notes;
    m_imagesDir = docs + QStringLiteral("/images");
    m_audioDir = docs + QStringLiteral("/audio");
    m_thumbnailsDir = docs + QStringLiteral("/.thumbnails");
    m_initialized = true;
    NoteConsole::print(QStringLiteral("MarkdownStorageService: Initialized at ") + m_notesDir);
}

namespace {
const QString& requireDir(const QString& dir) {
    if (dir.isEmpty()) throw std::logic_error("MarkdownStorageService is not initialized");
    return dir;
}
} // namespace

QString MarkdownStorageService::notesDir() const {
    return requireDir(m_notesDir);
}
QString MarkdownStorageService::imagesDir() const {
    return requireDir(m_imagesDir);
}
QString MarkdownStorageService::audioDir() const {
    return requireDir(m_audioDir);
}
QString MarkdownStorageService::thumbnailsDir() const {
    return requireDir(m_thumbnailsDir);
}

QString MarkdownStorageService::absolutePath(const QString& rel) const {
    return m_notesDir + u'/' + rel;
}

bool MarkdownStorageService::isValidNoteId(const QString& id) {
    if (id.isEmpty() || id.size() > 128 || id == QLatin1String(".") || id == QLatin1String(".."))
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        if (!isSlugWord(u) && u != u'.' && u != u'-') return false;
    }
    return true;
}

bool MarkdownStorageService::isSafeSegment(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar c : name)
        if (c == u'/' || c == u'\\' || c.unicode() == 0) return false;
    return true;
}

bool MarkdownStorageService::isSafeNoteRelPath(const QString& rel) {
    const qsizetype slash = rel.indexOf(u'/');
    QString base = rel;
    if (slash >= 0) {
        const QString folder = rel.left(slash);
        if (folder != QLatin1String("archive") && folder != QLatin1String("trash") &&
            folder != QLatin1String("skills"))
            return false;
        base = rel.mid(slash + 1);
    }
    return base.size() > 3 && base.endsWith(QLatin1String(".md")) && isSafeSegment(base);
}

QString MarkdownStorageService::folderForEntry(const Entry& e) {
    if (e.tags().contains(QStringLiteral("skill"))) return QStringLiteral("skills");
    if (e.isDeleted()) return QStringLiteral("trash");
    if (e.isArchived()) return QStringLiteral("archive");
    return QString();
}

QString MarkdownStorageService::generateSlug(const Entry& e) {
    QString source;
    if (!e.content().isEmpty()) {
        const qsizetype nl = e.content().indexOf(u'\n');
        source = (nl < 0 ? e.content() : e.content().left(nl)).trimmed();
    } else if (e.audioPath() && !e.audioPath()->isEmpty()) {
        source = QStringLiteral("voice-note");
    } else if (!e.images().isEmpty()) {
        source = QStringLiteral("photo-note");
    } else {
        source = QStringLiteral("note");
    }
    source = source.toLower();
    static const QRegularExpression url(QStringLiteral("https?://[^\\s]+"),
                                        QRegularExpression::UseUnicodePropertiesOption);
    if (source.contains(QLatin1String("http"))) source.remove(url);

    // Keep ASCII word characters and hyphens, turn each run of white space into one hyphen and
    // collapse hyphen runs; all other characters go.
    QString slug;
    slug.reserve(source.size());
    bool pendingSpace = false;
    for (const QChar qc : source) {
        const char16_t c = qc.unicode();
        if (TextWhitespace::isSpace(c)) {
            pendingSpace = true;
            continue;
        }
        if (!isSlugWord(c) && c != u'-') continue;
        if (pendingSpace) {
            if (!slug.endsWith(u'-')) slug += u'-';
            pendingSpace = false;
        }
        if (c == u'-' && slug.endsWith(u'-')) continue;
        slug += qc;
    }
    while (slug.startsWith(u'-'))
        slug.remove(0, 1);
    while (slug.endsWith(u'-'))
        slug.chop(1);
    if (slug.isEmpty()) return QStringLiteral("note");
    if (slug.size() > 50) {
        slug.truncate(50);
        while (slug.endsWith(u'-'))
            slug.chop(1);
    }
    return slug;
}

QString MarkdownStorageService::generateFilename(const Entry& e) {
    const QDate d = e.createdAt().date();
    const QTime t = e.createdAt().time();
    const auto two = [](int v) { return QString::number(v).rightJustified(2, u'0'); };
    QString name = QString::number(d.year()).rightJustified(4, u'0') + u'-' + two(d.month()) + u'-' +
                   two(d.day()) + u'-' + two(t.hour()) + u'-' + two(t.minute()) + u'-';
    if (e.tags().contains(QStringLiteral("skill"))) name += QLatin1String("SKILL-");
    return name + generateSlug(e) + QStringLiteral(".md");
}

QString MarkdownStorageService::computeUniqueRelPath(const QString& folder, QString base,
                                                     const std::optional<QString>& existing) {
    if (base.endsWith(QLatin1String(".md"))) base.chop(3);
    QString candidate = relPath(folder, base + QStringLiteral(".md"));
    if (existing && candidate == *existing) return candidate;
    for (int n = 2; QFileInfo::exists(absolutePath(candidate)); ++n)
        candidate = relPath(folder, base + u'-' + QString::number(n) + QStringLiteral(".md"));
    return candidate;
}

QCoro::Task<QString> MarkdownStorageService::getUniqueFilename(Entry entry,
                                                               std::optional<QString> existingFilename) {
    ensureInitialized();
    if (existingFilename && !isSafeNoteRelPath(*existingFilename)) existingFilename.reset();
    const QString base = (existingFilename && !existingFilename->isEmpty())
                             ? existingFilename->mid(existingFilename->lastIndexOf(u'/') + 1)
                             : generateFilename(entry);
    co_return computeUniqueRelPath(folderForEntry(entry), base, existingFilename);
}

QCoro::Task<QString> MarkdownStorageService::writeEntry(Entry entry,
                                                        std::optional<QString> existingFilename) {
    const std::function<bool()> always;
    const std::function<void(const QString&)> nothing;
    const std::optional<QString> written =
        co_await writeEntryIf(std::move(entry), std::move(existingFilename), always, nothing);
    co_return *written;
}

QCoro::Task<std::optional<QString>>
MarkdownStorageService::writeEntryIf(Entry entry, std::optional<QString> existingFilename,
                                     std::function<bool()> stillSo,
                                     std::function<void(const QString&)> thenInTurn) {
    ensureInitialized();
    // The id names the version file and is written unquoted, so it must be one the reader accepts.
    if (!isValidNoteId(entry.id()))
        throw std::invalid_argument(("Not a valid note id: " + entry.id()).toStdString());
    if (existingFilename && !isSafeNoteRelPath(*existingFilename)) {
        NoteConsole::print(QStringLiteral("MarkdownStorageService: Ignored unsafe file name ") +
                           *existingFilename);
        existingFilename.reset();
    }
    QString rel;
    {
        // A large write goes on while the loop turns; every write and delete asked for meanwhile
        // waits for it, so none picks the name it is taking or lands before it.
        co_await m_writeTurns.take();
        TakeTurns::Held turn(m_writeTurns);
        if (stillSo && !stillSo()) co_return std::nullopt;
        // Otherwise no suspension between choosing the name and writing the file: two writes on
        // the event loop can never pick the same free name.
        QCoro::Task<QString> naming = getUniqueFilename(entry, existingFilename);
        rel = co_await std::move(naming);
        if (isLargeWrite(entry, existingFilename)) {
            QCoro::Task<QString> writing = writeChosenOnWorker(entry, rel, existingFilename);
            rel = co_await std::move(writing);
        } else {
            rel = writeChosen(entry, rel, existingFilename);
        }
        if (thenInTurn) thenInTurn(rel);
    }
    if (m_suppressCount == 0 && onEntryWritten) onEntryWritten(entry.id());
    co_return rel;
}

bool MarkdownStorageService::isLargeWrite(const Entry& entry,
                                          const std::optional<QString>& existingFilename) const {
    if (entry.content().size() > kWorkerWriteUnits) return true;
    // The file to be replaced is read before it is: a large one is read on the worker too.
    return existingFilename && QFileInfo(absolutePath(*existingFilename)).size() > kWorkerHeaderBytes;
}

QString MarkdownStorageService::writeChosen(const Entry& entry, QString rel,
                                            std::optional<QString> existingFilename) {
    QString textAtRel;
    const std::optional<ReadResult> atRel = lookAt(rel, &textAtRel);
    const bool otherAtRel = atRel && atRel->entry && atRel->entry->id() != entry.id();
    if (otherAtRel) {
        // A stale name must never overwrite another note's only file: this note takes a free name.
        NoteConsole::print(
            QStringLiteral("MarkdownStorageService: %1 holds note %2; writing %3 under a new name")
                .arg(rel, atRel->entry->id(), entry.id()));
        rel = computeUniqueRelPath(folderForEntry(entry), rel.mid(rel.lastIndexOf(u'/') + 1), std::nullopt);
        existingFilename.reset();
    }
    const bool moving = existingFilename && !existingFilename->isEmpty() && *existingFilename != rel;
    QString textAtOld;
    const std::optional<ReadResult> atOld = moving ? lookAt(*existingFilename, &textAtOld) : std::nullopt;
    const QString foreign = foreignHeaderFor(entry, otherAtRel ? std::nullopt : atRel, atOld);
    const Entry toWrite = entry.filename() == rel ? entry : entry.copyWith({.filename = rel});
    const Formatted formatted = formatNote(toWrite, foreign);
    if (!formatted.headerFits) throw headerTooLarge(entry.id());
    if (atRel && !otherAtRel) keepOldText(*atRel, textAtRel, entry.id(), rel);
    if (atOld && atOld->entry && atOld->entry->id() == entry.id())
        keepOldText(*atOld, textAtOld, entry.id(), *existingFilename);

    const QString folder = QFileInfo(absolutePath(rel)).absolutePath();
    if (!QDir().mkpath(folder)) throw std::runtime_error(("Cannot create folder " + folder).toStdString());

    AtomicFile::write(absolutePath(rel), formatted.utf8());
    NoteConsole::print(QStringLiteral("MarkdownStorageService: Wrote ") + rel);
    logTraceDropped(entry.id(), formatted.traceDropped);

    if (atOld && !(atOld->entry && atOld->entry->id() != entry.id())) {
        if (!QFile::remove(absolutePath(*existingFilename)))
            throw std::runtime_error(("Cannot delete " + *existingFilename).toStdString());
        NoteConsole::print(QStringLiteral("MarkdownStorageService: Moved ") + *existingFilename +
                           QStringLiteral(" → ") + rel);
    }
    return rel;
}

namespace {
// What a worker found at the two paths a write may replace.
struct Looks {
    std::optional<MarkdownStorageService::ReadResult> atRel, atOld;
    QString textAtRel, textAtOld;
};

// QtConcurrent hands back only its own exception type: a failure travels as a value.
struct WorkerWrite {
    std::exception_ptr error;
    bool removed = false;
};

// Not coroutines: GCC 12 frees a coroutine's local twice when it is moved into a lambda's capture.
QFuture<Looks>
lookOnWorker(std::function<std::optional<MarkdownStorageService::ReadResult>(const QString&, QString*)> look,
             QString rel, std::optional<QString> old) {
    return QtConcurrent::run([look = std::move(look), rel = std::move(rel), old = std::move(old)]() {
        Looks out;
        out.atRel = look(rel, &out.textAtRel);
        if (old) out.atOld = look(*old, &out.textAtOld);
        return out;
    });
}

QFuture<MarkdownStorageService::Formatted> formatOnWorker(Entry entry, QString foreign) {
    return QtConcurrent::run([entry = std::move(entry), foreign = std::move(foreign)]() {
        return MarkdownStorageService::formatNote(entry, foreign);
    });
}

QFuture<WorkerWrite> writeOnWorker(MarkdownStorageService::Formatted formatted, QString path,
                                   std::optional<QString> remove) {
    return QtConcurrent::run(
        [formatted = std::move(formatted), path = std::move(path), remove = std::move(remove)]() {
            WorkerWrite out;
            try {
                const QString folder = QFileInfo(path).absolutePath();
                if (!QDir().mkpath(folder))
                    throw std::runtime_error(("Cannot create folder " + folder).toStdString());
                // Encoded as it is written: the note's text is not held a second time as bytes.
                AtomicFile::Stream file(path);
                if (!formatted.writeUtf8([&](const QByteArray& bytes) { return file.append(bytes); }))
                    throw std::runtime_error(("Cannot write " + path).toStdString());
                file.commit();
                if (remove) out.removed = QFile::remove(*remove);
            } catch (...) {
                out.error = std::current_exception();
            }
            return out;
        });
}
} // namespace

// The steps of writeChosen, with the reading of the files replaced and the formatting and writing
// on a worker; the choices between them are made here on the loop, as there.
QCoro::Task<QString> MarkdownStorageService::writeChosenOnWorker(Entry entry, QString rel,
                                                                 std::optional<QString> existingFilename) {
    // Every value handed on is a named local: GCC 12 mishandles temporaries of class type in
    // coroutines.
    std::optional<QString> mayMoveFrom;
    if (existingFilename && !existingFilename->isEmpty() && *existingFilename != rel)
        mayMoveFrom = existingFilename;
    std::function<std::optional<ReadResult>(const QString&, QString*)> look =
        [this](const QString& path, QString* text) { return lookAt(path, text); };
    QFuture<Looks> looking = lookOnWorker(std::move(look), rel, mayMoveFrom);
    Looks looks = co_await takeResult(std::move(looking));
    const bool otherAtRel = looks.atRel && looks.atRel->entry && looks.atRel->entry->id() != entry.id();
    if (otherAtRel) {
        NoteConsole::print(
            QStringLiteral("MarkdownStorageService: %1 holds note %2; writing %3 under a new name")
                .arg(rel, looks.atRel->entry->id(), entry.id()));
        rel = computeUniqueRelPath(folderForEntry(entry), rel.mid(rel.lastIndexOf(u'/') + 1), std::nullopt);
        existingFilename.reset();
    }
    const bool moving = existingFilename && !existingFilename->isEmpty() && *existingFilename != rel;
    std::optional<ReadResult> atOld;
    if (moving) atOld = std::move(looks.atOld);
    std::optional<ReadResult> atRel;
    if (!otherAtRel) atRel = std::move(looks.atRel);
    const QString foreign = foreignHeaderFor(entry, atRel, atOld);
    const bool removeOld = atOld && !(atOld->entry && atOld->entry->id() != entry.id());

    Entry::Changes named;
    named.filename = rel;
    const Entry toWrite = entry.filename() == rel ? entry : entry.copyWith(named);
    QFuture<Formatted> formatting = formatOnWorker(toWrite, foreign);
    Formatted formatted = co_await takeResult(std::move(formatting));
    if (!formatted.headerFits) throw headerTooLarge(entry.id());
    // The old texts are kept once the new text is known to be writable, before anything is replaced.
    if (atRel) keepOldText(*atRel, looks.textAtRel, entry.id(), rel);
    if (atOld && atOld->entry && atOld->entry->id() == entry.id())
        keepOldText(*atOld, looks.textAtOld, entry.id(), *existingFilename);
    const qsizetype traceDropped = formatted.traceDropped;
    std::optional<QString> remove;
    if (removeOld) remove = absolutePath(*existingFilename);
    QFuture<WorkerWrite> writing = writeOnWorker(std::move(formatted), absolutePath(rel), remove);
    const WorkerWrite written = co_await takeResult(std::move(writing));
    if (written.error) std::rethrow_exception(written.error);
    NoteConsole::print(QStringLiteral("MarkdownStorageService: Wrote ") + rel);
    logTraceDropped(entry.id(), traceDropped);
    if (removeOld) {
        if (!written.removed) throw std::runtime_error(("Cannot delete " + *existingFilename).toStdString());
        NoteConsole::print(QStringLiteral("MarkdownStorageService: Moved ") + *existingFilename +
                           QStringLiteral(" → ") + rel);
    }
    co_return rel;
}

MarkdownStorageService::ReadResult MarkdownStorageService::readEntryFile(const QString& rel) {
    return readNoteFile(rel, nullptr);
}

MarkdownStorageService::ReadResult MarkdownStorageService::readNoteFile(const QString& rel,
                                                                        QString* textOut) {
    ReadResult result;
    const auto unreadable = [&](const QString& why) {
        result.status = ReadResult::Status::Unreadable;
        result.error = why;
        return result;
    };
    try {
        ensureInitialized();
    } catch (const std::exception& e) {
        return unreadable(QString::fromUtf8(e.what()));
    }
    if (!isSafeNoteRelPath(rel)) return unreadable(QStringLiteral("not a note file path"));
    QFile file(absolutePath(rel));
    if (!file.exists()) {
        NoteConsole::print(QStringLiteral("MarkdownStorageService: File not found: ") + rel);
        result.status = ReadResult::Status::Missing;
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) return unreadable(file.errorString());
    QString text;
    if (!readUtf8(file, text))
        return unreadable(file.error() != QFileDevice::NoError ? file.errorString()
                                                               : QStringLiteral("invalid UTF-8"));
    result.decoded = true;
    if (textOut) *textOut = text;
    QString why;
    ParseDetails details;
    auto entry = parseNoteText(std::move(text), rel, &why, &details);
    if (!entry) {
        result.notANote = details.notANote;
        return unreadable(QStringLiteral("not a note file (") + why + u')');
    }
    result.status = ReadResult::Status::Ok;
    result.recovered = details.recovered;
    result.foreignKeysLost = details.foreignKeysLost;
    if (details.recovered) result.error = details.error;
    result.namedByHeader = details.filenameFromHeader && entry->filename() == rel;
    result.entry = std::move(entry);
    return result;
}

namespace {
// A read on a worker, and the console lines it printed, said on the loop afterwards.
struct WorkerRead {
    MarkdownStorageService::ReadResult result;
    QStringList console;
};

QFuture<WorkerRead> readOnWorker(MarkdownStorageService* store, QString relPath) {
    return QtConcurrent::run([store, relPath = std::move(relPath)]() {
        NoteConsole::Capture capture;
        MarkdownStorageService::ReadResult result = store->readEntryFile(relPath);
        return WorkerRead{std::move(result), capture.take()};
    });
}
} // namespace

QCoro::Task<MarkdownStorageService::ReadResult> MarkdownStorageService::readEntryChecked(QString relPath) {
    ensureInitialized();
    // A large file is read and parsed while the loop goes on.
    if (!isSafeNoteRelPath(relPath) || QFileInfo(absolutePath(relPath)).size() <= kWorkerHeaderBytes)
        co_return readEntryFile(relPath);
    QFuture<WorkerRead> reading = readOnWorker(this, relPath);
    WorkerRead read = co_await takeResult(std::move(reading));
    for (const QString& line : read.console)
        NoteConsole::print(line);
    co_return std::move(read.result);
}

QCoro::Task<std::optional<Entry>> MarkdownStorageService::readEntry(QString relPath) {
    ReadResult r = readEntryFile(relPath);
    // A file that is there but cannot be read or decoded is an error for the caller; one that reads
    // but is not a note is simply no note.
    if (r.status == ReadResult::Status::Unreadable && !r.decoded)
        throw std::runtime_error(("Cannot read " + relPath + ": " + r.error).toStdString());
    co_return std::move(r.entry);
}

QStringList MarkdownStorageService::listNoteFiles() {
    return listNoteFileList().toStringList();
}

NoteFileList MarkdownStorageService::listNoteFileList() {
    ensureInitialized();
    NoteFileList out;
    for (const QString& sub : noteSubfolders()) {
        const QString dir = sub.isEmpty() ? m_notesDir : m_notesDir + u'/' + sub;
        if (!QFileInfo(dir).isDir()) continue;
        // Names only, one entry at a time: a list of file infos holds every file's stat and paths at
        // once, tens of megabytes for a large folder.
        const qsizetype first = out.size();
        for (QDirIterator it(dir, QDir::Files | QDir::Hidden); it.hasNext();) {
            it.next();
            const QString name = it.fileName();
            if (name.endsWith(QLatin1String(".md"))) out.append(relPath(sub, name));
        }
        // One folder's paths share its prefix: sorted, they are in the order of their names.
        out.sortFrom(first);
    }
    return out;
}

QCoro::Task<QList<Entry>> MarkdownStorageService::readAllEntries() {
    QElapsedTimer timer;
    timer.start();
    const QStringList files = listNoteFiles();
    QList<Entry> entries;
    entries.reserve(files.size());
    int count = 0;
    for (const QString& rel : files) {
        ReadResult r = readEntryFile(rel);
        ++count;
        if (r.entry) {
            entries << std::move(*r.entry);
        } else if (r.status == ReadResult::Status::Unreadable) {
            // One damaged file must never stop a rebuild or a check; it stays on disk untouched.
            AppLogger::instance().log(LogLevel::warning, QStringLiteral("MarkdownStorageService"),
                                      QStringLiteral("Skipped unreadable note file ") + rel, r.error);
        }
        if (count % 50 == 0)
            NoteConsole::print(QStringLiteral("[PERF] readAllEntries: read %1 files so far in %2ms")
                                   .arg(count)
                                   .arg(timer.elapsed()));
    }
    NoteConsole::print(QStringLiteral("[PERF] readAllEntries: done — %1 entries from %2 files in %3ms")
                           .arg(entries.size())
                           .arg(count)
                           .arg(timer.elapsed()));
    co_return entries;
}

std::optional<MarkdownStorageService::ReadResult> MarkdownStorageService::lookAt(const QString& relPath,
                                                                                 QString* text) {
    const QFileInfo info(absolutePath(relPath));
    if (!info.exists()) return std::nullopt;
    NoteConsole::Capture quiet; // the look is not a read of the note: its messages stay unsaid
    // What a write needs to know of the file it replaces is all in its header: a large file is
    // looked at up to the end of its header, and read whole only when its text must be kept.
    if (info.size() > kWorkerWriteBytes) {
        if (std::optional<QString> head = headerPart(relPath)) {
            ParseDetails details;
            QString why;
            std::optional<Entry> entry = parseNoteText(std::move(*head), relPath, &why, &details);
            if (entry && !details.recovered && !details.foreignKeysLost) {
                ReadResult r;
                r.status = ReadResult::Status::Ok;
                r.decoded = true;
                r.foreignKeysLost = false;
                r.namedByHeader = details.filenameFromHeader && entry->filename() == relPath;
                r.entry = std::move(entry);
                return r;
            }
        }
    }
    return readNoteFile(relPath, text);
}

std::optional<QString> MarkdownStorageService::headerPart(const QString& relPath) {
    QFile file(absolutePath(relPath));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A header the reader takes is at most this long; the bytes of a character are at most four.
    const QByteArray bytes = file.read(4 * (NoteHeader::kMaxHeaderChars + 8));
    const qsizetype close = bytes.indexOf("\n---", 4);
    if (!bytes.startsWith("---") || close < 0) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString head = decoder(QByteArrayView(bytes).first(close + 4));
    if (decoder.hasError()) return std::nullopt;
    return head + u'\n';
}

void MarkdownStorageService::keepOldText(const ReadResult& old, const QString& text, const QString& id,
                                         const QString& relPath) {
    if (!old.recovered && !old.foreignKeysLost) return;
    const QString reason = old.recovered
                               ? QStringLiteral("Before rewriting a recovered file")
                               : QStringLiteral("Before rewriting a file whose header keys cannot be kept");
    if (!VersioningService::instance().saveVersionNow(Entry(text, {.id = id}), reason))
        throw std::runtime_error(
            ("Not replacing " + relPath + ": the file as it is could not be kept in the version history")
                .toStdString());
    if (old.recovered)
        AppLogger::instance().log(
            LogLevel::error, QStringLiteral("MarkdownStorageService"),
            QStringLiteral("Replacing note file %1, whose header could not be read; the "
                           "file as it was is kept in the version history of note %2")
                .arg(relPath, id),
            old.error);
    else
        AppLogger::instance().log(
            LogLevel::warning, QStringLiteral("MarkdownStorageService"),
            QStringLiteral("Replacing note file %1, whose header keys of other programs "
                           "cannot be kept; the file as it was is kept in the version "
                           "history of note %2")
                .arg(relPath, id));
}

QString MarkdownStorageService::foreignHeaderFor(const Entry& entry, const std::optional<ReadResult>& atRel,
                                                 const std::optional<ReadResult>& atOld) {
    if (entry.foreignHeader()) return *entry.foreignHeader();
    // A note not read from its file (built anew from the index or by a caller) keeps the keys of
    // others that the file it replaces holds.
    for (const std::optional<ReadResult>* at : {&atRel, &atOld})
        if (*at && (*at)->entry && (*at)->entry->id() == entry.id() && (*at)->entry->foreignHeader())
            return *(*at)->entry->foreignHeader();
    return QString();
}

std::runtime_error MarkdownStorageService::headerTooLarge(const QString& id) {
    return std::runtime_error(("Note " + id +
                               " was not saved: its header would be larger than a note file can hold (" +
                               QString::number(NoteHeader::kMaxHeaderChars) + " characters)")
                                  .toStdString());
}

void MarkdownStorageService::logTraceDropped(const QString& id, qsizetype lines) {
    if (lines <= 0) return;
    AppLogger::instance().log(LogLevel::warning, QStringLiteral("MarkdownStorageService"),
                              QStringLiteral("Left the %1 oldest trace lines of note %2 out of its file: its "
                                             "header would have been too large to read")
                                  .arg(lines)
                                  .arg(id));
}

std::optional<QString> MarkdownStorageService::otherNoteAt(const QString& relPath, const QString& id) {
    if (!QFileInfo::exists(absolutePath(relPath))) return std::nullopt;
    NoteConsole::Capture quiet; // the look is not a read of the note: its messages stay unsaid
    const ReadResult r = readEntryFile(relPath);
    if (r.entry && r.entry->id() != id) return r.entry->id();
    return std::nullopt;
}

QCoro::Task<void> MarkdownStorageService::deleteEntry(QString relPath, std::optional<QString> expectedId) {
    ensureInitialized();
    requireSafe(relPath);
    // After a write of this very file that is still going on, never before it.
    co_await m_writeTurns.take();
    TakeTurns::Held turn(m_writeTurns);
    QFile file(absolutePath(relPath));
    if (expectedId) {
        if (const auto other = otherNoteAt(relPath, *expectedId)) {
            NoteConsole::print(QStringLiteral("MarkdownStorageService: Kept %1: it holds note %2, not %3")
                                   .arg(relPath, *other, *expectedId));
            co_return;
        }
    }
    if (file.exists()) {
        if (!file.remove())
            throw std::runtime_error(("Cannot delete " + relPath + ": " + file.errorString()).toStdString());
        NoteConsole::print(QStringLiteral("MarkdownStorageService: Deleted ") + relPath);
    }
    co_return;
}

bool MarkdownStorageService::entryExistsNow(const QString& relPath) {
    ensureInitialized();
    return isSafeNoteRelPath(relPath) && QFileInfo(absolutePath(relPath)).isFile();
}

QCoro::Task<bool> MarkdownStorageService::entryExists(QString relPath) {
    co_return entryExistsNow(relPath);
}
