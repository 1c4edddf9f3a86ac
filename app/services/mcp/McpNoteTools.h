#pragma once
// The note tools and note resources behind the assistant server's "tools/*" and "resources/*"
// methods. They read through the index and the note files and write through the index's note
// operations, without the app's note state holder.

#include "McpToolArguments.h"
#include "models/Entry.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>

class DatabaseService;
class MarkdownStorageService;

// A tool's own refusal; the client sees "Internal error: Exception: <message>".
class McpToolError : public std::runtime_error {
public:
    explicit McpToolError(const QString& message)
        : std::runtime_error("Exception: " + message.toStdString()) {}
};

class McpNoteTools {
public:
    using Json = nlohmann::ordered_json;

    static constexpr int kResourceCount = 25;
    static constexpr qint64 kDefaultListLimit = 20;
    static constexpr qint64 kMaxListLimit = 100;
    // Larger note files are read, and their pages built, off the event loop.
    static constexpr qint64 kWorkerFileBytes = 256 * 1024;
    // A search answer shows at most this many of its matches, the first in list order; its count
    // is of all of them.
    static constexpr size_t kMostShown = 100;
    // A query up to this long is first tried on the event loop, where it finds its matches at once
    // when its words are rare (a bounded read); a longer one has too many words for that.
    static constexpr qsizetype kMostQueryUnitsOnLoop = 100;

    McpNoteTools(DatabaseService& db, MarkdownStorageService& storage);
    ~McpNoteTools();

    // The five tool definitions in the order "tools/list" gives them.
    static Json toolDefinitions();
    // {"content":[{"type":"text","text":…}]}
    static Json textResult(const QString& text);
    static Json textResult(std::string utf8Text);

    QCoro::Task<Json> callTool(std::string name, Json arguments);
    QCoro::Task<Json> listResources();
    QCoro::Task<Json> readResource(Json params);

private:
    QCoro::Task<QString> _listNotes(Json arguments);
    // Texts that may be megabytes come as UTF-8, made where they were built.
    QCoro::Task<std::string> _searchNotes(Json arguments);
    // The answer where every word of the query is rare, read on the event loop's own reader of
    // `file`; nothing where the worker must search.
    std::optional<std::string> _searchRareHere(const std::string& file, const QString& query);
    QCoro::Task<std::string> _notePage(QString id);
    QCoro::Task<QString> _createNote(Json arguments);
    QCoro::Task<QString> _updateNote(Json arguments);
    // The whole note, as DatabaseService::getEntryById gives it.
    QCoro::Task<std::optional<Entry>> _readNote(QString id);

    DatabaseService& _db;
    MarkdownStorageService& _storage;
    struct LoopReader;
    std::unique_ptr<LoopReader> _loopReader;
};
