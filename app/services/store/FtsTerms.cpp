#include "FtsTerms.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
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
        // Bounded by the prefix's end: the walk stops at the last place of the prefix's last term,
        // where another lookup past it would cost as much as the first.
        _walk = std::make_unique<SQLite::Statement>(db, "SELECT term, doc FROM temp." + vocab +
                                                            " WHERE term >= ? AND term < ?");
    } catch (const SQLite::Exception&) {
        _walk.reset();
    }
}

FtsTerms::~FtsTerms() = default;

FtsTerms::Piece FtsTerms::_piece(const std::string& lower, bool rareOnly) {
    Piece out;
    std::vector<int64_t> rows;
    bool rare = true;
    // Plain prefixes only: the last byte is below 0x7f, so one more ends the terms it begins.
    std::string end = lower;
    ++end.back();
    std::string from = lower;
    bool seek = true;
    while (true) {
        if (seek) {
            _walk->reset();
            _walk->bind(1, from);
            _walk->bind(2, end);
            seek = false;
        }
        if (!_walk->executeStep()) break;
        std::string term = _walk->getColumn(0).getString();
        if (!term.starts_with(lower)) break;
        if (out.terms.empty() || term != out.terms.back()) {
            // A term beyond plain ASCII might read back as another once quoted; the prefix keeps it.
            if (!isPlain(term) || out.terms.size() == size_t(kMostTerms)) out.writable = false;
            if (!out.writable && !rare) break;
            out.terms.push_back(term);
        }
        if (rare) {
            rows.push_back(_walk->getColumn(1).getInt64());
            rare = rows.size() <= kMostRarePlaces;
        }
        if (!rare && rareOnly) {
            out.writable = false;
            break;
        }
        // Terms are compared by their bytes, and none holds a control character: the first term
        // after `term` is the first at or after `term` followed by \x01.
        if (!rare) {
            from = term + '\x01';
            seek = true;
        }
    }
    _walk->reset();
    if (rare) {
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        out.rows = std::move(rows);
    }
    return out;
}

std::string FtsTerms::expand(const std::string& query) {
    return write(query).query;
}

FtsTerms::Written FtsTerms::write(const std::string& query) {
    return _write(query, false);
}

std::optional<std::vector<int64_t>> FtsTerms::rareMatches(const std::string& query) {
    return _write(query, true).matches;
}

FtsTerms::Written FtsTerms::_write(const std::string& query, bool rareOnly) {
    const Written asItIs{query, std::nullopt};
    if (!_walk) return asItIs;
    const std::optional<std::vector<std::string>> pieces = prefixes(query);
    if (!pieces) return asItIs;
    std::string written;
    bool writable = true;
    std::optional<std::vector<int64_t>> matches;
    bool rare = true;
    try {
        for (const std::string& piece : *pieces) {
            // All pieces or none: a piece the tokenizer makes nothing of ("!!"*) drops out of a query
            // of prefixes side by side, but not out of one joined by AND, where it matches no row.
            if (!isPlain(piece)) return asItIs;
            std::string lower = piece;
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            const Piece found = _piece(lower, rareOnly);
            // A prefix no term begins with matches nothing at once; written out, it would be empty.
            writable = writable && found.writable && !found.terms.empty();
            if (writable) {
                written += written.empty() ? "(" : " AND (";
                for (size_t i = 0; i < found.terms.size(); ++i)
                    written += (i ? " OR \"" : "\"") + found.terms[i] + '"';
                written += ')';
            }
            rare = rare && found.rows;
            if (rare && !matches) {
                matches = found.rows;
            } else if (rare) {
                std::vector<int64_t> both;
                std::set_intersection(matches->begin(), matches->end(), found.rows->begin(), found.rows->end(),
                                      std::back_inserter(both));
                matches = std::move(both);
            }
            if (!writable && !rare) return asItIs;
        }
    } catch (const SQLite::Exception&) {
        _walk->reset();
        return asItIs;
    }
    return {writable ? written : query, rare ? std::move(matches) : std::nullopt};
}
