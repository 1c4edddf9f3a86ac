// Prefix terms written out as the index's own terms: the same rows as the prefix query for every
// kind of search text, written out only where that is sure to hold.
#include "services/store/FtsTerms.h"
#include "DbTestSupport.h"
#include "RunTask.h"
#include "services/store/DatabaseService.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace dbtest;

namespace {

std::vector<qint64> matches(SQLite::Database& db, const std::string& query,
                            const std::string& table = "entries_search") {
    SQLite::Statement q(db, "SELECT rowid FROM " + table + " WHERE " + table + " MATCH ? ORDER BY rowid");
    q.bind(1, query);
    std::vector<qint64> out;
    while (q.executeStep())
        out.push_back(q.getColumn(0).getInt64());
    return out;
}

// Words of every kind in the content, tags and place: terms that are prefixes of others, terms
// beyond ASCII after an ASCII start, case, digits, and more terms of one prefix than are written
// out. Some notes are deleted again, so their terms leave the index (or stay as dead entries).
void fill(DatabaseService& db) {
    const QStringList texts = {
        "lantern harbour",
        "Lantern at the HARBOUR",
        "the lanterns shine",
        "lanternfish and lant",
        "café lantern",
        "Cafe au lait",
        "naïve lantern",
        "naive plan",
        "Straße lantern",
        "strasse stray",
        "Ärger im Hafen",
        "arger",
        "harbour_master notes",
        "foo.bar lantern",
        "Lantern2Go at.the harbour",
        "lan2 lan3 lanx",
        "京都 lantern",
        "spot日本 lamp",
    };
    for (int i = 0; i < texts.size(); ++i) {
        Entry::Fields fields;
        if (i % 4 == 1) fields.tags = QStringList{"harbourside", "lantana"};
        if (i % 5 == 2) fields.placeName = QStringLiteral("Lanternhouse Quay");
        const Entry e = note(i, texts[i], fields).copyWith({.filename = QStringLiteral("t%1.md").arg(i)});
        runTask(db._updateIndex(e));
    }
    // More words of one prefix than are ever written out, and a word in more places than a rare one.
    static_assert(2 * (FtsTerms::kMostTerms + 5) > int(FtsTerms::kMostRarePlaces));
    bulkRows(db, FtsTerms::kMostTerms + 5,
             [](int i) { return QStringLiteral("qz%1 lantern lamplight Lamplight").arg(i); });
    // Gone again: "lanternist" and "harbourage" are in no note now.
    const Entry gone = note(40, "lanternist harbourage").copyWith({.filename = QStringLiteral("gone.md")});
    runTask(db._updateIndex(gone));
    connection(db).exec("DELETE FROM entries_index WHERE id = '" + gone.id().toStdString() + "'");
}

} // namespace

TEST(FtsTerms, WrittenOutTermsMatchWhatThePrefixMatches) {
    auto& db = DatabaseService::instance();
    fill(db);
    SQLite::Database& conn = connection(db);
    FtsTerms terms(conn);

    struct Case {
        const char* search;
        int prefixesKept; // prefix terms left in the query
        bool rare = true; // its matches are given without the query
    };
    const std::vector<Case> cases = {
        {"lantern", 0},  // also a prefix of "lanterns", "lanternfish", "lanternhouse"
        {"LANTERN", 0},  // the tokenizer folds case
        {"lanterns", 0}, // no longer term begins with it
        {"lant", 0, false}, // "lantern" and "lantana" together are in more places than a rare word
        {"harbour", 0}, // "harbour_master" is two terms; "harbourage" is gone
        {"lantern harbour", 0},
        {"lanternh harb", 0},
        {"harb stra", 2}, // all or none: "stra" stays, so "harb" does
        {"lan2", 0},
        {"lantern2go", 0},
        {"qz", 1},   // more terms than are written out, but each in one place
        {"qz1", 0},  // qz1 and qz10 to qz19
        {"spo", 1},  // "spot日本" is beyond plain ASCII
        {"lamp", 0, false}, // "lamplight" is in more places than a rare word
        {"lamplight lant", 0, false},
        {"lamplight qz1", 0, false},
        {"qz lamplight", 2, false}, // neither written out nor rare
        {"lamp zyzzyva", 2, false},
        {"stra", 1}, // "straße"
        {"café", 1, false},
        {"cafe", 0}, // also finds "café", as the tokenizer folds it
        {"naï", 1, false},
        {"ärger", 1, false},
        {"arg", 0}, // "arger" and "Ärger"
        {"harbour_master", 1, false},
        {"foo.bar", 1, false}, // a phrase of two terms
        {"京都", 1, false},
        {"zyzzyva", 1}, // no term: a prefix that matches nothing at once
        {"lantern zyzzyva", 2},
        {"!! lant", 2, false}, // "!!" is no term: it drops out beside "lant", as it would not beside an OR
        {"\u00ab\u00bb lant", 2, false}, // nor do quotation marks
        {"a", 0, false},                 // too short: the empty phrase, as it was
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        const std::string prefix =
            DatabaseService::_escapeFtsQuery(QString::fromUtf8(c.search)).toStdString();
        const std::string written = terms.expand(prefix);
        EXPECT_EQ(matches(conn, written), matches(conn, prefix)) << written;
        EXPECT_EQ(std::count(written.begin(), written.end(), '*'), c.prefixesKept) << written;
        const FtsTerms::Written both = terms.write(prefix);
        EXPECT_EQ(both.query, written);
        EXPECT_EQ(both.matches.has_value(), c.rare);
        if (both.matches) {
            EXPECT_EQ(std::vector<qint64>(both.matches->begin(), both.matches->end()), matches(conn, prefix));
        }
        // The read that stops once a piece is not rare finds the same rows, or none where it is not.
        EXPECT_EQ(terms.rareMatches(prefix), both.matches);
    }
    // The fixture is what the cases say it is.
    EXPECT_FALSE(matches(conn, "\"lantern\"*").empty());
    EXPECT_TRUE(matches(conn, "\"lanternist\"*").empty());
}

// A walk of the vocabulary that runs off its end, or ends on a term that is the prefix itself.
TEST(FtsTerms, PrefixesAtTheVocabularysEnd) {
    auto& db = DatabaseService::instance();
    SQLite::Database& conn = connection(db);
    conn.exec("CREATE VIRTUAL TABLE ends USING fts5(body)");
    conn.exec("INSERT INTO ends (body) VALUES ('alpha zymurgy'), ('zythum zythums'), ('zythum'), ('beta')");
    FtsTerms terms(conn, "ends");
    struct Case {
        const char* prefix;
        std::vector<qint64> rows;
    };
    const std::vector<Case> cases = {
        {"zythums", {2}}, // the last term
        {"zythum", {2, 3}},
        {"zy", {1, 2, 3}},
        {"zz", {}}, // past the last term
        {"zythumz", {}},
        {"alpha zy", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        const std::string prefix = DatabaseService::_escapeFtsQuery(QString::fromUtf8(c.prefix)).toStdString();
        ASSERT_EQ(matches(conn, prefix, "ends"), c.rows);
        const FtsTerms::Written written = terms.write(prefix);
        ASSERT_TRUE(written.matches);
        EXPECT_EQ(std::vector<qint64>(written.matches->begin(), written.matches->end()), c.rows);
        EXPECT_EQ(matches(conn, written.query, "ends"), c.rows) << written.query;
    }
}

// The search reads on a read-only connection of its own; where the vocabulary cannot be made
// there (no full-text module), or the table's tokenizer may do more than fold case, queries stay
// as they are.
TEST(FtsTerms, WorksOnAReadOnlyConnectionAndLeavesQueriesWhereItCannot) {
    auto& db = DatabaseService::instance();
    fill(db);
    const std::string file = connection(db).getFilename();

    SQLite::Database reader(file, SQLite::OPEN_READONLY);
    FtsTerms terms(reader);
    const std::string written = terms.expand("\"lanternf\"* \"HARB\"*");
    EXPECT_EQ(written.find('*'), std::string::npos) << written;
    EXPECT_EQ(matches(reader, written), matches(reader, "\"lanternf\"* \"HARB\"*"));

    // A reader kept from writing, as the list search's are, and left so.
    SQLite::Database queryOnly(file, SQLite::OPEN_READONLY);
    queryOnly.exec("PRAGMA query_only = 1");
    EXPECT_EQ(FtsTerms(queryOnly).expand("\"lanternf\"* \"HARB\"*"), written);
    EXPECT_EQ(queryOnly.execAndGet("PRAGMA query_only").getInt(), 1);

    SQLite::Database bare(file, SQLite::OPEN_READONLY);
    sqlite3_drop_modules(bare.getHandle(), nullptr);
    FtsTerms none(bare);
    EXPECT_EQ(none.expand("\"lanternf\"*"), "\"lanternf\"*");

    connection(db).exec("CREATE VIRTUAL TABLE stems USING fts5(body, tokenize = 'porter')");
    connection(db).exec("INSERT INTO stems (body) VALUES ('running runs')");
    FtsTerms stemmed(connection(db), "stems");
    EXPECT_EQ(stemmed.expand("\"run\"*"), "\"run\"*");
}
