#pragma once
// A full-text query of prefix terms ("lan"* "har"*) written out with the index's own terms.
//
// The full-text table has no prefix index, so a prefix term makes the engine merge the doclists of
// every term that begins with it into one list before it gives a row, which for a common word at
// a million notes takes most of the search. The same terms joined by OR are read side by side
// instead, several times faster, and they match the same rows as long as the prefix is what the
// tokenizer makes of it: plain ASCII letters and digits, which it only folds to lower case. Other
// prefixes, and those with more terms than are worth naming, stay as they are. It pays for long
// doclists only: opening an iterator for each term costs a few milliseconds more than one merge
// when the index is small (ten thousand notes), and saves two thirds of the search at a million.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

class FtsTerms {
public:
    // A prefix with more terms than this in the index stays a prefix term.
    static constexpr int kMostTerms = 40;
    // A prefix whose terms are found in at most this many places is rare: the places read for its
    // terms are its matches, and a query would read the same index a second time for them. This
    // many places cost about half of what a query costs before its first row.
    static constexpr size_t kMostRarePlaces = 64;

    // Reads the terms of `table` (a full-text table of the main schema, with the default tokenizer)
    // through a vocabulary table made in the connection's temporary schema, which a read-only
    // or query-only connection may write too. Where that cannot be made, or the table names a tokenizer of its
    // own, queries are given back as they are.
    explicit FtsTerms(SQLite::Database& db, const std::string& table = "entries_search");
    ~FtsTerms();
    FtsTerms(const FtsTerms&) = delete;
    FtsTerms& operator=(const FtsTerms&) = delete;

    // `query` as DatabaseService::_escapeFtsQuery writes it (quoted pieces, each followed by `*`,
    // separated by spaces), with each piece written out as the OR of its terms where every piece
    // can be (else the query as it is): the same matches, read faster. Reads the index, so call it in the transaction of
    // the search it is for.
    std::string expand(const std::string& query);

    struct Written {
        std::string query; // as expand gives it
        // Where every piece is rare: the rows the query matches, in row id order, so it need not run.
        std::optional<std::vector<int64_t>> matches;
    };
    Written write(const std::string& query);
    // The rows `query` matches where every piece of it is rare, read as write() reads them; nothing
    // where one is not (or where write() would give the query as it is), found without reading past
    // that piece's first kMostRarePlaces + 1 places: a bounded read, whatever the word.
    std::optional<std::vector<int64_t>> rareMatches(const std::string& query);

private:
    struct Piece {
        std::vector<std::string> terms; // those that begin with the prefix, in order
        bool writable = true;           // all plain, and no more than kMostTerms of them
        std::optional<std::vector<int64_t>> rows; // where the prefix is rare: its rows, in order
    };
    // Read in one walk of the vocabulary from the prefix to its end while its places are few; past
    // that, one lookup for each further term, as its places are many.
    // `rareOnly`: the walk stops at the first place past the rare bound, the piece left unwritable.
    Piece _piece(const std::string& lower, bool rareOnly = false);
    Written _write(const std::string& query, bool rareOnly);

    std::unique_ptr<SQLite::Statement> _walk;
};
