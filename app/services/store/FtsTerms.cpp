#include "FtsTerms.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <vector>

namespace {

bool isPlain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isPlain(const std::string& text) {
    for (const char c : text)
        if (!isPlain(c)) return false;
    return !text.empty();
}

// The pieces of a query of quoted prefix terms, or nothing for a query of another shape.
std::optional<std::vector<std::string>> prefixes(const std::string& query) {
    std::vector<std::string> out;
    for (size_t at = 0; at < query.size();) {
        if (query[at] != '"') return std::nullopt;
        const size_t close = query.find('"', at + 1);
        if (close == std::string::npos || query.compare(close + 1, 1, "*") != 0) return std::nullopt;
        out.push_back(query.substr(at + 1, close - at - 1));
        at = close + 2;
        if (at < query.size() && query[at++] != ' ') return std::nullopt;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

} // namespace

FtsTerms::FtsTerms(SQLite::Database& db, const std::string& table) {
    // One row for each place a term is found, in term order: the first row of a term is read
    // without walking its doclist, where a table of one row for each term would count it all.
    const std::string vocab = "\"" + table + "_terms\"";
    try {
        // Only the default tokenizer is known to make of a plain prefix its lower case alone.
        SQLite::Statement made(db, "SELECT lower(sql) FROM main.sqlite_master WHERE name = ?");
        made.bind(1, table);
        if (!made.executeStep() || made.getColumn(0).getString().find("tokenize") != std::string::npos)
            return;
        // A reader kept from writing (query_only) may still make a table of its own temporary schema.
        const bool queryOnly = db.execAndGet("PRAGMA query_only").getInt() != 0;
        if (queryOnly) db.exec("PRAGMA query_only = 0");
        struct Restore {
            SQLite::Database& db;
            bool queryOnly;
            ~Restore() {
                if (queryOnly) sqlite3_exec(db.getHandle(), "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
            }
        } restore{db, queryOnly};
        db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp." + vocab + " USING fts5vocab(main, '" + table +
                "', 'instance')");
        _next = std::make_unique<SQLite::Statement>(db, "SELECT term FROM temp." + vocab +
                                                            " WHERE term >= ? LIMIT 1");
    } catch (const SQLite::Exception&) {
        _next.reset();
    }
}

FtsTerms::~FtsTerms() = default;

std::optional<std::string> FtsTerms::_written(const std::string& prefix) {
    std::string lower = prefix;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    std::vector<std::string> terms;
    // Terms are compared by their bytes, and none holds a control character: the first term
    // after `term` is the first at or after `term` followed by \x01.
    std::string from = lower;
    while (true) {
        _next->bind(1, from);
        std::optional<std::string> term;
        if (_next->executeStep()) term = _next->getColumn(0).getString();
        _next->reset();
        if (!term || !term->starts_with(lower)) break;
        // A term beyond plain ASCII might read back as another once quoted; the prefix keeps it.
        if (!isPlain(*term) || int(terms.size()) == kMostTerms) return std::nullopt;
        from = *term + '\x01';
        terms.push_back(std::move(*term));
    }
    if (terms.empty()) return std::nullopt;
    std::string out = "(";
    for (size_t i = 0; i < terms.size(); ++i)
        out += (i ? " OR \"" : "\"") + terms[i] + '"';
    return out + ')';
}

std::string FtsTerms::expand(const std::string& query) {
    if (!_next) return query;
    const std::optional<std::vector<std::string>> pieces = prefixes(query);
    if (!pieces) return query;
    std::string out;
    try {
        // All pieces or none: a piece the tokenizer makes nothing of ("!!"*) drops out of a query
        // of prefixes side by side, but not out of one joined by AND, where it matches no row.
        for (const std::string& piece : *pieces) {
            std::optional<std::string> written;
            if (isPlain(piece)) written = _written(piece);
            if (!written) return query;
            if (!out.empty()) out += " AND ";
            out += *written;
        }
    } catch (const SQLite::Exception&) {
        _next->reset();
        return query;
    }
    return out;
}
