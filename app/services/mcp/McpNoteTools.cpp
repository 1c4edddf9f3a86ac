#include "McpNoteTools.h"

#include "McpNoteText.h"
#include "models/Entry.h"
#include "platform/Console.h"
#include "platform/FutureResult.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "services/store/NoteConsole.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>

using Json = nlohmann::ordered_json;

namespace {
Json property(const char* type, const char* description) {
    return Json{{"type", type}, {"description", description}};
}
Json schema(Json properties) {
    return Json{{"type", "object"}, {"properties", std::move(properties)}};
}
Json schema(Json properties, Json required) {
    Json s = schema(std::move(properties));
    s["required"] = std::move(required);
    return s;
}
Json tool(const char* name, const char* description, Json inputSchema) {
    return Json{{"name", name}, {"description", description}, {"inputSchema", std::move(inputSchema)}};
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

QString entryTitle(const Entry& entry) {
    return McpNoteText::title(entry.content(), entry.hasAudio(), !entry.images().isEmpty());
}

QString formatDate(const Timestamp& time) {
    return McpNoteText::date(time.isUtc() ? time.toLocal().date() : time.date());
}

bool isSet(const std::optional<QString>& value) {
    return value && !value->isEmpty();
}

int toInt(qint64 value) {
    return int(std::clamp<qint64>(value, 0, std::numeric_limits<int>::max()));
}

const QString kNotesScheme = QStringLiteral("notes://");

QString notePage(const Entry& entry) {
    QString page = QStringLiteral("# %1\n").arg(entryTitle(entry));
    page += QStringLiteral("**ID:** %1\n").arg(entry.id());
    page += QStringLiteral("**Created:** %1\n").arg(formatDate(entry.createdAt()));
    page += QStringLiteral("**Updated:** %1\n").arg(formatDate(entry.updatedAt()));
    if (!entry.tags().isEmpty())
        page += QStringLiteral("**Tags:** %1\n").arg(entry.tags().join(QStringLiteral(", ")));
    if (!entry.categories().isEmpty())
        page += QStringLiteral("**Categories:** %1\n").arg(entry.categories().join(QStringLiteral(", ")));
    if (isSet(entry.placeName())) page += QStringLiteral("**Location:** %1\n").arg(*entry.placeName());
    page += '\n' + entry.content() + '\n';
    if (isSet(entry.transcription()))
        page += QStringLiteral("\n**Transcription:**\n%1\n").arg(*entry.transcription());
    if (!entry.links().isEmpty()) {
        page += QStringLiteral("\n**Links:**\n");
        for (const LinkData& link : entry.links()) {
            page += QStringLiteral("- ") + link.url();
            if (isSet(link.title())) page += QStringLiteral(" (%1)").arg(*link.title());
            page += '\n';
        }
    }
    return page;
}

// The page in UTF-8, as the answer carries it.
std::optional<std::string> readPage(MarkdownStorageService& storage, const QString& filename) {
    MarkdownStorageService::ReadResult read = storage.readEntryFile(filename);
    if (read.status != MarkdownStorageService::ReadResult::Status::Ok) return std::nullopt;
    return utf8(notePage(*read.entry));
}

// What a worker made of a note file, with the console lines its reading printed.
template <typename T> struct WorkerRead {
    T value;
    QStringList console;
};

// Not a coroutine: GCC 12 frees a coroutine's local twice when it is moved into a lambda's capture.
template <typename T>
QFuture<WorkerRead<T>> readInWorker(MarkdownStorageService& storage, QString filename,
                                    T (*make)(MarkdownStorageService&, const QString&)) {
    // The folders exist before the worker reads, so it never sets the store up itself.
    storage.ensureInitialized();
    return QtConcurrent::run([&storage, filename = std::move(filename), make]() {
        NoteConsole::Capture capture;
        WorkerRead<T> out;
        out.value = make(storage, filename);
        out.console = capture.take();
        return out;
    });
}

std::optional<Entry> readNote(MarkdownStorageService& storage, const QString& filename) {
    MarkdownStorageService::ReadResult read = storage.readEntryFile(filename);
    if (read.status != MarkdownStorageService::ReadResult::Status::Ok) return std::nullopt;
    return std::move(read.entry);
}

template <typename T> T printed(WorkerRead<T> read) {
    for (const QString& line : std::as_const(read.console))
        Console::print(line);
    return std::move(read.value);
}

// Not a coroutine: GCC 12 frees a coroutine's local twice when it is moved into a lambda's capture.
QFuture<QString> decodeInWorker(std::string utf8Text) {
    return QtConcurrent::run([utf8Text = std::move(utf8Text)]() { return QString::fromStdString(utf8Text); });
}

// The text argument `key`, as McpToolArguments::text reads it; a long one is decoded on a worker
// and moved out of the arguments, which must outlive the call.
QCoro::Task<QString> textArgument(McpNoteTools::Json& arguments, const char* key) {
    const McpNoteTools::Json* value = McpToolArguments::member(arguments, key);
    if (!value || !value->is_string() ||
        value->get_ref<const std::string&>().size() <= size_t(McpNoteTools::kWorkerFileBytes))
        co_return McpToolArguments::text(arguments, key);
    std::string& raw = const_cast<McpNoteTools::Json*>(value)->get_ref<std::string&>();
    QFuture<QString> decoding = decodeInWorker(std::move(raw));
    QString text = co_await takeResult(std::move(decoding));
    co_return text;
}

// The search answer's text: the count of all matches, then a block for each match shown.
std::string searchText(const QString& query, qsizetype total, const std::vector<Entry>& shown) {
    QStringList blocks;
    blocks.reserve(qsizetype(shown.size()));
    for (const Entry& entry : shown) {
        QString block = QStringLiteral("**%1** (%2)").arg(entryTitle(entry), entry.id());
        if (!entry.tags().isEmpty())
            block += QStringLiteral(" [%1]").arg(entry.tags().join(QStringLiteral(", ")));
        block += '\n' + McpNoteText::preview(entry.content(), McpNoteText::kSearchPreviewUnits);
        blocks.append(block);
    }
    return utf8(QStringLiteral("Found %1 notes matching \"%2\":\n\n").arg(total).arg(query) +
                blocks.join(QStringLiteral("\n\n---\n\n")));
}

std::string noMatchText(const QString& query) {
    return utf8(QStringLiteral("No notes found matching: ") + query);
}

// What a worker's search gave: the answer's text, or nothing where its full-text query failed.
struct WorkerSearch {
    std::optional<std::string> text;
};

// Searches take turns on one thread that keeps its connection, and with it the pages it has read,
// for the next search.
QThreadPool& searchThread() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

QFuture<WorkerSearch> searchInWorker(std::string file, bool fts5, QString query, size_t atMost) {
    return QtConcurrent::run(
        &searchThread(), [file = std::move(file), fts5, query = std::move(query), atMost]() {
            thread_local std::unique_ptr<DatabaseService::SearchReader> reader;
            WorkerSearch out;
            try {
                if (!reader || reader->path() != file)
                    reader = std::make_unique<DatabaseService::SearchReader>(file, fts5);
                const DatabaseService::SearchReader::Page page = reader->search(query, atMost);
                out.text = page.total == 0 ? noMatchText(query) : searchText(query, page.total, page.first);
            } catch (const std::exception&) {
                // The event loop's search tries again, and falls back as the index does.
                reader.reset();
            }
            return out;
        });
}
} // namespace

struct McpNoteTools::LoopReader {
    DatabaseService::SearchReader reader;
};

McpNoteTools::McpNoteTools(DatabaseService& db, MarkdownStorageService& storage)
    : _db(db)
    , _storage(storage) {}

McpNoteTools::~McpNoteTools() = default;

Json McpNoteTools::toolDefinitions() {
    Json tags =
        Json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Optional list of tags"}};
    return Json::array({
        tool("list_notes",
             "List all notes in Lorelight. Returns id, title/preview, tags, and date for each note.",
             schema({{"limit", property("integer", "Max number of notes to return (default 20, max 100)")},
                     {"offset", property("integer", "Number of notes to skip for pagination (default 0)")}})),
        tool("search_notes",
             "Search notes by keyword, tag, or phrase. Returns matching notes with content previews.",
             schema({{"query", property("string", "Search query \u2014 keyword, phrase, or tag")}},
                    {"query"})),
        tool("get_note", "Get the full content of a specific note by its ID.",
             schema({{"id", property("string", "The UUID of the note")}}, {"id"})),
        tool(
            "create_note", "Create a new note in Lorelight.",
            schema({{"content", property("string", "The main text content of the note (Markdown supported)")},
                    {"tags", tags}},
                   {"content"})),
        tool("update_note", "Update the content of an existing note.",
             schema({{"id", property("string", "The UUID of the note to update")},
                     {"content", property("string", "The new content for the note")}},
                    {"id", "content"})),
    });
}

Json McpNoteTools::textResult(const QString& text) {
    return textResult(utf8(text));
}

Json McpNoteTools::textResult(std::string utf8Text) {
    // Filled by moves: a note's page may be megabytes, and a brace list would copy it.
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = std::move(utf8Text);
    Json content = Json::array();
    content.push_back(std::move(item));
    Json result = Json::object();
    result["content"] = std::move(content);
    return result;
}

QCoro::Task<Json> McpNoteTools::callTool(std::string name, Json arguments) {
    QString text;
    if (name == "list_notes")
        text = co_await _listNotes(std::move(arguments));
    else if (name == "search_notes") {
        std::string found = co_await _searchNotes(std::move(arguments));
        co_return textResult(std::move(found));
    } else if (name == "get_note") {
        const QString id = McpToolArguments::text(arguments, "id");
        std::string page = co_await _notePage(id);
        co_return textResult(std::move(page));
    } else if (name == "create_note")
        text = co_await _createNote(std::move(arguments));
    else if (name == "update_note")
        text = co_await _updateNote(std::move(arguments));
    else
        throw McpToolError(QStringLiteral("Unknown tool: ") + QString::fromStdString(name));
    co_return textResult(text);
}

QCoro::Task<QString> McpNoteTools::_listNotes(Json arguments) {
    const qint64 limit = std::clamp<qint64>(McpToolArguments::integer(arguments, "limit", kDefaultListLimit),
                                            1, kMaxListLimit);
    const qint64 offset = McpToolArguments::integer(arguments, "offset", 0);
    if (offset < 0) throw McpToolError(QStringLiteral("Offset cannot be negative"));
    // The count and one page from the index, rather than every live note mapped to get both.
    const int total = co_await _db.getAllEntriesCount();
    const std::optional<int> pageLimit = toInt(limit);
    const std::optional<int> pageOffset = toInt(offset);
    const std::vector<Entry> page = co_await _db.getAllEntries(pageLimit, pageOffset);
    QStringList lines;
    lines.reserve(qsizetype(page.size()));
    for (const Entry& entry : page) {
        lines.append(QStringLiteral("- [%1] %2 (%3): %4")
                         .arg(entry.id(), entryTitle(entry), formatDate(entry.createdAt()),
                              McpNoteText::preview(entry.content(), McpNoteText::kListPreviewUnits)));
    }
    co_return QStringLiteral("Found %1 notes (showing %2):\n\n").arg(total).arg(page.size()) +
        lines.join('\n');
}

QCoro::Task<std::string> McpNoteTools::_searchNotes(Json arguments) {
    const QString query = McpToolArguments::text(arguments, "query");
    if (query.isEmpty()) throw McpToolError(QStringLiteral("Query cannot be empty"));
    // A common word matches most notes: the answer counts every match but shows only the first
    // kMostShown of them in list order. Such a search runs on a worker's connection whatever the
    // size of the index: a word in two thousand notes of three thousand holds a thread for tens of
    // milliseconds, and the event loop answers other clients meanwhile. A rare word's few matches
    // are read here in a fraction of a millisecond, less than waking the worker and being woken by
    // it costs the client.
    if (const std::optional<std::string> file = co_await _db.fileForReaders()) {
        if (query.size() <= kMostQueryUnitsOnLoop)
            if (std::optional<std::string> text = _searchRareHere(*file, query)) co_return std::move(*text);
        QFuture<WorkerSearch> searching = searchInWorker(*file, _db.options().fts5, query, kMostShown);
        WorkerSearch found = co_await takeResult(std::move(searching));
        if (found.text) co_return std::move(*found.text);
    }
    // Inside a rebuild's transaction, or without a full-text table: the index's own search.
    std::vector<Entry> matches = co_await _db.searchEntries(query);
    if (matches.empty()) co_return noMatchText(query);
    const qsizetype total = qsizetype(matches.size());
    if (matches.size() > kMostShown) matches.resize(kMostShown);
    co_return searchText(query, total, matches);
}

std::optional<std::string> McpNoteTools::_searchRareHere(const std::string& file, const QString& query) {
    try {
        if (!_loopReader || _loopReader->reader.path() != file)
            _loopReader.reset(new LoopReader{{file, _db.options().fts5}});
        const std::optional<DatabaseService::SearchReader::Page> page =
            _loopReader->reader.searchRare(query, kMostShown);
        if (!page) return std::nullopt;
        return page->total == 0 ? noMatchText(query) : searchText(query, page->total, page->first);
    } catch (const std::exception&) {
        // The worker's search tries again, and falls back as the index does.
        _loopReader.reset();
        return std::nullopt;
    }
}

QCoro::Task<std::string> McpNoteTools::_notePage(QString id) {
    if (id.isEmpty()) throw McpToolError(QStringLiteral("ID cannot be empty"));
    // The note is read from its file once, here: through the index it would be read twice, and
    // both times on the event loop.
    const std::optional<QString> filename = co_await _db.getFilenameById(id);
    if (filename && MarkdownStorageService::isSafeNoteRelPath(*filename)) {
        _storage.ensureInitialized();
        std::optional<std::string> page;
        if (QFileInfo(_storage.notesDir() + u'/' + *filename).size() > kWorkerFileBytes) {
            QFuture<WorkerRead<std::optional<std::string>>> reading =
                readInWorker(_storage, *filename, &readPage);
            page = printed(co_await takeResult(std::move(reading)));
        } else {
            page = readPage(_storage, *filename);
        }
        if (page) co_return std::move(*page);
    }
    // No file, or one that did not read as a note: the index decides, and forgets a note whose
    // file is gone.
    std::optional<Entry> found = co_await _db.getEntryById(id);
    if (!found) throw McpToolError(QStringLiteral("Note not found: ") + id);
    co_return utf8(notePage(*found));
}

QCoro::Task<QString> McpNoteTools::_createNote(Json arguments) {
    const QString content = co_await textArgument(arguments, "content");
    const QStringList tags = McpToolArguments::texts(arguments, "tags");
    if (content.isEmpty()) throw McpToolError(QStringLiteral("Content cannot be empty"));
    const Entry entry(content, {.tags = tags});
    co_await _db.insertEntry(entry);
    co_return QStringLiteral("Created note with ID: ") + entry.id() + QStringLiteral("\n\nContent: ") +
        McpNoteText::cut(content, McpNoteText::kCreatedEchoUnits) + QStringLiteral("...");
}

QCoro::Task<QString> McpNoteTools::_updateNote(Json arguments) {
    const QString id = McpToolArguments::text(arguments, "id");
    const QString content = co_await textArgument(arguments, "content");
    if (id.isEmpty()) throw McpToolError(QStringLiteral("ID cannot be empty"));
    if (content.isEmpty()) throw McpToolError(QStringLiteral("Content cannot be empty"));
    std::optional<Entry> found = co_await _readNote(id);
    if (!found) throw McpToolError(QStringLiteral("Note not found: ") + id);
    const Entry updated = found->copyWith({.content = content, .updatedAt = Timestamp::nowLocal()});
    co_await _db.updateEntry(updated);
    co_return QStringLiteral("Updated note: ") + id;
}

QCoro::Task<std::optional<Entry>> McpNoteTools::_readNote(QString id) {
    // A large file is read by a worker; what it cannot read, the index's own reading decides
    // (a file gone is forgotten, one that no longer reads is kept).
    const std::optional<QString> filename = co_await _db.getFilenameById(id);
    if (filename && MarkdownStorageService::isSafeNoteRelPath(*filename)) {
        _storage.ensureInitialized();
        if (QFileInfo(_storage.notesDir() + u'/' + *filename).size() > kWorkerFileBytes) {
            QFuture<WorkerRead<std::optional<Entry>>> reading = readInWorker(_storage, *filename, &readNote);
            std::optional<Entry> read = printed(co_await takeResult(std::move(reading)));
            if (read) {
                // The row, not the file's own record, names the file (a named change: GCC 12
                // mishandles a braced temporary in a coroutine).
                if (read->filename() == filename) co_return read;
                Entry::Changes named;
                named.filename = filename;
                std::optional<Entry> renamed = read->copyWith(named);
                co_return renamed;
            }
        }
    }
    std::optional<Entry> found = co_await _db.getEntryById(id);
    co_return found;
}

QCoro::Task<Json> McpNoteTools::listResources() {
    const std::optional<int> count = kResourceCount;
    const std::vector<Entry> entries = co_await _db.getAllEntries(count);
    Json resources = Json::array();
    for (const Entry& entry : entries) {
        resources.push_back(Json{
            {"uri", utf8(kNotesScheme + entry.id())},
            {"name", utf8(entryTitle(entry))},
            {"description", utf8(McpNoteText::cut(entry.content(), McpNoteText::kResourceDescriptionUnits))},
            {"mimeType", "text/markdown"},
        });
    }
    co_return Json{{"resources", std::move(resources)}};
}

QCoro::Task<Json> McpNoteTools::readResource(Json params) {
    const Json* uriValue = McpToolArguments::member(params, "uri");
    if (!uriValue) throw McpToolError(QStringLiteral("URI required"));
    const QString uri = McpToolArguments::text(params, "uri");
    if (!uri.startsWith(kNotesScheme)) throw McpToolError(QStringLiteral("Unknown resource URI: ") + uri);
    const QString id = uri.mid(kNotesScheme.size());
    std::string page = co_await _notePage(id);
    Json content = Json::object();
    content["uri"] = utf8(uri);
    content["mimeType"] = "text/markdown";
    content["text"] = std::move(page);
    Json contents = Json::array();
    contents.push_back(std::move(content));
    Json result = Json::object();
    result["contents"] = std::move(contents);
    co_return result;
}
