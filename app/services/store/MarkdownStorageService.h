#pragma once
// MarkdownStorageService: the one store of note files (a process-wide instance).
//
// Lays out the folders under the documents folder (notes, notes/archive, notes/trash, notes/skills,
// images, audio, .thumbnails), names note files ("2024-03-05-09-07-[SKILL-]slug.md"), reads, writes,
// moves and deletes them, and calls onEntryWritten after every note file it writes unless
// notifications are suppressed. It knows nothing of the index.
//
// Paths called "relative" are relative to the notes folder: "name.md" or "archive/name.md",
// "trash/name.md", "skills/name.md". Every relative path handed in is checked with
// isSafeNoteRelPath; the store never reads, writes or deletes anything outside the notes folder.
// Every write goes through QSaveFile, so a failed write leaves the old file whole.
//
// The file format lives in entryToMarkdown / entryFromMarkdown (MarkdownStorageServiceFormat.cpp
// and MarkdownStorageServiceParse.cpp). The reader never throws and reports only to the console;
// a text that is not a note file gives nothing.
//
// Reading a note file: readEntry follows the original contract (nothing when missing or not a
// note, throws when the file cannot be read or decoded); readEntryChecked tells the three outcomes
// apart without throwing, for callers that must not drop an index row for a file that is merely
// damaged.

#include "NoteFileList.h"
#include "models/Entry.h"
#include "platform/TakeTurns.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

class MarkdownStorageService {
public:
    static MarkdownStorageService& instance();

    // Outcome of reading one note file.
    struct ReadResult {
        enum class Status { Ok, Missing, Unreadable };
        Status status = Status::Missing;
        std::optional<Entry> entry;   // set exactly when status is Ok
        QString error;                // why an Unreadable file could not be read, or a recovered one's header
        bool decoded = false;         // the bytes were read and decoded: an Unreadable file is not a note
        bool recovered = false;       // the header could not be read: only id, times and body were kept
        bool namedByHeader = false;   // the header's application block names the file the note is in
        bool foreignKeysLost = false; // the header has keys of others that a save cannot keep
        bool notANote = false;        // Unreadable, but decoded and naming no note id: a stray file
    };
    // What parseNote found out about a text besides the note.
    struct ParseDetails {
        bool recovered = false;
        bool filenameFromHeader = false; // `filename` came from the application block, not from `name`
        bool foreignKeysLost = false;
        bool notANote = false; // no header, or no id this app could have given
        QString error;         // why the header could not be read, when recovered
    };

    // Creates the folders once; every file operation calls it first. Throws when a folder cannot
    // be made.
    QCoro::Task<void> initialize();
    void ensureInitialized();
    bool isInitialized() const { return m_initialized; }

    // Absolute folder paths; they throw std::logic_error before initialisation.
    QString notesDir() const;
    QString imagesDir() const;
    QString audioDir() const;
    QString thumbnailsDir() const;

    // "skills" for a note tagged "skill", else "trash" when deleted, "archive" when archived, else "".
    static QString folderForEntry(const Entry& entry);
    // Creation time (its own wall clock) to the minute, "SKILL-" for skills, the slug, ".md".
    static QString generateFilename(const Entry& entry);
    // The relative path the note is to be written at (see writeEntry).
    QCoro::Task<QString> getUniqueFilename(Entry entry, std::optional<QString> existingFilename);

    // Writes the note (file name kept while the folder stays, moved when it changes, a new free name
    // without existingFilename) and gives its relative path. Calls onEntryWritten with the id unless
    // suppressed. Throws on a file-system error or an id that cannot name a note file. A large note
    // is looked at, formatted and written on a worker; writes and deletes asked for meanwhile wait
    // their turn, so they land in the order they were asked for.
    QCoro::Task<QString> writeEntry(Entry entry, std::optional<QString> existingFilename = std::nullopt);
    // The same write, made only when `stillSo` holds once the write has its turn (nothing is
    // written otherwise, and nothing is given back): a caller that read a file before it awaited
    // other work checks, in the same turn as the write, that nobody wrote it meanwhile.
    // `thenInTurn` is given the written path before any other write can follow.
    QCoro::Task<std::optional<QString>> writeEntryIf(Entry entry, std::optional<QString> existingFilename,
                                                     std::function<bool()> stillSo,
                                                     std::function<void(const QString&)> thenInTurn = {});
    // Notes of more UTF-16 units than this are written off the event loop.
    static constexpr qsizetype kWorkerWriteUnits = 256 * 1024;
    // A header costs far more to parse than a body of its size costs to copy, and a write parses
    // both the header it replaces and the one it makes: a file of more bytes than this may hold a
    // header that takes a good part of a turn, so it is read, and replaced, off the event loop.
    static constexpr qint64 kWorkerHeaderBytes = 64 * 1024;
    // A replaced file of more bytes than this is looked at only up to the end of its header.
    static constexpr qint64 kWorkerWriteBytes = 256 * 1024;
    // Whether writing this note over that file is work for a worker.
    bool isLargeWrite(const Entry& entry, const std::optional<QString>& existingFilename) const;

    QCoro::Task<std::optional<Entry>> readEntry(QString relPath);
    QCoro::Task<ReadResult> readEntryChecked(QString relPath);
    ReadResult readEntryFile(const QString& relPath); // the same, without waiting
    // Every note that reads, from the four note folders; unreadable files are logged and skipped.
    QCoro::Task<QList<Entry>> readAllEntries();
    // Relative paths of every ".md" file directly inside the four note folders.
    QStringList listNoteFiles();
    // The same listing, compact: what a rebuild holds while it writes a million rows.
    NoteFileList listNoteFileList();

    // With `expectedId`, a file that holds another note is kept.
    QCoro::Task<void> deleteEntry(QString relPath, std::optional<QString> expectedId = std::nullopt);
    QCoro::Task<bool> entryExists(QString relPath);
    bool entryExistsNow(const QString& relPath);

    void suppressNotifications() { ++m_suppressCount; }
    void resumeNotifications() {
        if (m_suppressCount > 0) --m_suppressCount;
    }
    int suppressCount() const { return m_suppressCount; }

    // Called with the note id after each note file written while not suppressed.
    std::function<void(const QString& entryId)> onEntryWritten;

    // The file format. A header the reader would refuse (too large) is written without the oldest
    // trace lines it needs to lose to fit; writeEntry refuses a note whose header fits even so.
    QString entryToMarkdown(const Entry& entry) const;
    struct Formatted {
        QStringList pieces; // the header, then the body and its blocks
        QString text() const;
        QByteArray utf8() const;
        // The UTF-8 bytes, a slice at a time; false as soon as the sink says so.
        bool writeUtf8(const std::function<bool(const QByteArray&)>& sink) const;
        bool headerFits = true;     // the reader takes the header as written
        qsizetype traceDropped = 0; // oldest trace lines left out to make it fit
    };
    // The note's file text with these keys of others after the app's own.
    static Formatted formatNote(const Entry& entry, const QString& foreignHeader);
    // `name` is the relative path (local files) or the remote file's name, or absent.
    std::optional<Entry> entryFromMarkdown(const QString& text,
                                           const std::optional<QString>& name = std::nullopt);
    // Like entryFromMarkdown, and says why when it gives nothing.
    std::optional<Entry> parseNote(const QString& text, const std::optional<QString>& name, QString* whyNot,
                                   ParseDetails* details = nullptr);

    // The same, taking the text apart in place.
    std::optional<Entry> parseNoteText(QString text, const std::optional<QString>& name, QString* whyNot,
                                       ParseDetails* details = nullptr);

    // Names from a file's text or a peer: an id is 1–128 of letters, digits, ".", "_", "-" and not
    // "." or ".."; a segment is a non-empty single path component; a note path is "<segment>.md",
    // optionally under archive/, trash/ or skills/.
    static bool isValidNoteId(const QString& id);
    static bool isSafeSegment(const QString& name);
    static bool isSafeNoteRelPath(const QString& relPath);

private:
    MarkdownStorageService() = default;
    static QString generateSlug(const Entry& entry);
    QString computeUniqueRelPath(const QString& folder, QString base, const std::optional<QString>& existing);
    QString absolutePath(const QString& relPath) const;
    // readEntryFile, also giving the decoded text of a file that decodes.
    ReadResult readNoteFile(const QString& relPath, QString* text);
    // The file at that path as a write about to replace it sees it; nothing when there is none.
    std::optional<ReadResult> lookAt(const QString& relPath, QString* text);
    // A file whose header could not be read, or holds keys of others a save cannot keep, loses what
    // only its header held when it is replaced: its text goes whole into the note's version history
    // first, and the application log says so. Throws, and nothing is replaced, when the history
    // cannot take it.
    static void keepOldText(const ReadResult& old, const QString& text, const QString& id,
                            const QString& relPath);
    // The keys of others to write: the note's own, else those of the file it replaces.
    static QString foreignHeaderFor(const Entry& entry, const std::optional<ReadResult>& atRel,
                                    const std::optional<ReadResult>& atOld);
    static std::runtime_error headerTooLarge(const QString& id);
    static void logTraceDropped(const QString& id, qsizetype lines);
    // A file's text up to and including its header's closing line; nothing when it has none.
    std::optional<QString> headerPart(const QString& relPath);
    // The id of the note in that file when it reads as a note other than `id`.
    std::optional<QString> otherNoteAt(const QString& relPath, const QString& id);
    // writeEntry's steps once the name is chosen: on the loop, or on a worker for a large note.
    QString writeChosen(const Entry& entry, QString rel, std::optional<QString> existingFilename);
    QCoro::Task<QString> writeChosenOnWorker(Entry entry, QString rel,
                                             std::optional<QString> existingFilename);

    QString m_notesDir, m_imagesDir, m_audioDir, m_thumbnailsDir;
    bool m_initialized = false;
    int m_suppressCount = 0;
    TakeTurns m_writeTurns;
};
