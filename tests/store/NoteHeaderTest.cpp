/*
 * Tests the note-header parser, which has two readers for the YAML between a note's opening and
 * closing "---" lines. parseFast returns an empty optional when it declines a header, and
 * parseYaml throws when it refuses one. Whenever parseFast accepts a header, its result must equal
 * what parseYaml gives. Every header the store's entryToMarkdown writes must be accepted by
 * parseFast. Headers with anchors or aliases, or that are too large, too long or too deeply
 * nested, are refused by both readers, while entryFromMarkdown still recovers the note's id and
 * body.
 */
#include "services/store/NoteHeader.h"
#include "services/store/MarkdownStorageService.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {
// Takes the text between the opening "---\n" (four characters) and the next "\n---" found from
// index 4, so the last header line loses its line feed. For "---\nid: a\n---\n\nx", close is 9 and
// the result is mid(4, 5) = "id: a". It expects the file to start with "---\n".
QString headerOf(const QString& file) {
    const qsizetype close = file.indexOf(QLatin1String("\n---"), 4);
    return file.mid(4, close - 4);
}

// A fast-path decline counts as a failure only when fastMustAccept is set; otherwise the header is
// simply not compared. ASSERT_TRUE here returns from this helper, not from the calling test.
void expectSameAsYaml(const QString& header, bool fastMustAccept) {
    SCOPED_TRACE(header.toStdString());
    const auto fast = NoteHeader::parseFast(header);
    if (fastMustAccept) {
        ASSERT_TRUE(fast.has_value());
    }
    if (!fast) return;
    EXPECT_TRUE(*fast == NoteHeader::parseYaml(header));
}

// Every header the writer emits takes the fast path, and the fast path reads it exactly as the
// general YAML parser does.
TEST(NoteHeader, WrittenHeadersTakeTheFastPathAndReadAsYamlDoes) {
    // The store is a singleton, and ensureInitialized is called on it before it is asked to write
    // markdown.
    auto& store = MarkdownStorageService::instance();
    store.ensureInitialized();
    // The image texts cover leading spaces, leading blank lines, a trailing line feed, lines
    // holding only spaces, a trailing blank line with spaces, characters YAML treats specially
    // (tab, quote, " #", ": "), and lines starting "- " and "? ".
    const QStringList texts{QStringLiteral("one line"),
                            QStringLiteral("  leading\nsecond"),
                            QStringLiteral("\n\nafter blanks"),
                            QStringLiteral("ends\n"),
                            QStringLiteral("inner\n\n   \nblank"),
                            QStringLiteral("x\n   "),
                            QStringLiteral("tab\tquote\" # key: v"),
                            QStringLiteral("- dash\n? q")};
    QList<ImageData> images;
    // Every text gets its own image, with a label holding ": " and a description holding a line
    // feed and quotes. The writer therefore has to quote or block-format each of these values for
    // the fast path to read it back.
    for (const QString& t : texts)
        images << ImageData(QStringLiteral("i.png"),
                            {.text = t,
                             .labels = QStringList{QStringLiteral("a: b"), QStringLiteral("x")},
                             .description = QStringLiteral("d\n\"q\"")});
    const Entry rich(
        QStringLiteral("body"),
        {.tags = QStringList{QStringLiteral("todo:"), QStringLiteral("#x"), QStringLiteral("007"),
                             QStringLiteral("null"), QStringLiteral("a\t#b"), QStringLiteral("caf\u00e9"),
                             QStringLiteral("a:b"), QStringLiteral("~"), QStringLiteral("-x"),
                             QStringLiteral("yes"), QStringLiteral("1e3")},
         .categories = QStringList{QStringLiteral("Work & Life")},
         .images = images,
         .links =
             QList<LinkData>{LinkData(QStringLiteral("https://a.test/?q=\"x\"\\"),
                                      {.title = QStringLiteral("T\r\n\t"), .fetchedAt = Timestamp::nowUtc()}),
                             LinkData(QString())},
         .latitude = -0.0,
         .longitude = 1e-9,
         .placeName = QStringLiteral("P"),
         .audioPath = QStringLiteral("/a/rec: 1.m4a"),
         .audioDuration = 5,
         .isDeleted = true,
         .deviceId = QStringLiteral("d"),
         .filename = QStringLiteral("trash/x.md"),
         .aiGeneratedAt = Timestamp::nowLocal(),
         .contentSnapshot = QStringLiteral("s"),
         .agentTrace = QStringList{QStringLiteral("a: b"), QString()}});
    // Both the rich note and a note with only default fields must be accepted by the fast path
    // (true).
    expectSameAsYaml(headerOf(store.entryToMarkdown(rich)), true);
    expectSameAsYaml(headerOf(store.entryToMarkdown(Entry(QStringLiteral("plain")))), true);
    // Characters some YAML readers take for line breaks are left to the general parser.
    expectSameAsYaml(
        headerOf(store.entryToMarkdown(Entry(QString(), {.tags = QStringList{QStringLiteral("a\u2028b")},
                                                         .placeName = QStringLiteral("p\u0085")}))),
        false);
}

// These headers include forms the writer never makes: flow lists, anchors, tags, duplicate keys,
// tab indentation, block scalars with indentation indicators, continued plain scalars and
// malformed quoting. A header is only compared when the fast path accepts it.
TEST(NoteHeader, HandWrittenHeadersEitherReadAsYamlDoesOrAreLeftToIt) {
    const char* headers[] = {
        "id: a\ntags:\n  - x\n  - y\n",
        "id: a\ntags:\n- x\n- y\n",
        "id: a  \n",
        "id: a # comment\n",
        "# comment\nid: a\n",
        "id: a\nnested:\n    deep: 1\n    deeper:\n        - 1\n",
        "id: a\ntext: |\n  one\n  two\n\n",
        "id: a\ntext: |-\n\n  after blank\n",
        "id: a\ntext: |\n     \n  x\n",
        "id: a\ntext: |2-\n    x\n",
        "id: a\nlist:\n  - a: 1\n    b: 2\n  - c\n  - d: \n",
        "id: a\nlist:\n  - a: 1\n      b: 2\n",
        "id: a\nvalue: one\n  continued\n",
        "id: \"unclosed\n",
        "id: \"esc \\u0041 \\/\"\n",
        "id: 'single'\n",
        "id: [flow, list]\n",
        "id: &anchor a\nother: *anchor\n",
        "id: !!str 12\n",
        "id: a\nid: b\n",
        "id:\n",
        "id: ~\n",
        "\n\n",
        "- top\n- level\n",
        "id: a\n\tx: tab\n",
        "key with space: v\n",
        "id: a\nk: v: w\n",
        "id: a\nk: http://x.test/a\n",
    };
    for (const char* h : headers) {
        QString header = QString::fromUtf8(h);
        const auto fast = NoteHeader::parseFast(header);
        // Declined headers are skipped before the trace is pushed, so only compared headers show
        // up in failure output.
        if (!fast) continue;
        SCOPED_TRACE(h);
        HeaderValue yaml;
        // parseYaml can throw on malformed input such as an unclosed quote. If the fast path
        // accepted such a header, that mismatch is reported as a failure and the comparison is
        // skipped.
        try {
            yaml = NoteHeader::parseYaml(header);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the fast path accepted what YAML rejects: " << e.what();
            continue;
        }
        EXPECT_TRUE(*fast == yaml);
    }
}
} // namespace

// Headers the writer never makes and a general parser would expand without bound are refused
// before any tree is built; the note file then goes to recovery.
TEST(NoteHeader, AliasesAnchorsAndOversizeHeadersAreRefused) {
    // Builds an alias chain. "a" anchors a list of ten scalars, and each letter from b to i lists
    // ten aliases of the letter before it. Fully expanded, b holds 100 scalars and i holds 10^9.
    QString laughs = QStringLiteral("id: lol\na: &a [x, x, x, x, x, x, x, x, x, x]\n");
    for (char c = 'b'; c <= 'i'; ++c)
        laughs += QStringLiteral("%1: &%1 [*%2, *%2, *%2, *%2, *%2, *%2, *%2, *%2, *%2, *%2]\n")
                      .arg(QLatin1Char(c))
                      .arg(QLatin1Char(char(c - 1)));
    // Each header is paired with a word that parseYaml's exception message must contain. The
    // second header carries a single anchor and no alias, yet is still refused. The others are a
    // 300 KiB quoted scalar, a flow list of 30000 items and 100 nested brackets.
    const std::pair<QString, const char*> refused[] = {
        {laughs, "anchors"},
        {QStringLiteral("id: x\nkey: &anchor value\n"), "anchors"},
        {QStringLiteral("id: x\nbig: \"") + QString(300 * 1024, u'a') + u'"', "too large"},
        {QStringLiteral("id: x\nlist: [") + QStringLiteral("1,").repeated(30000) + u']', "too many"},
        {QStringLiteral("id: x\ndeep: ") + QString(100, u'[') + QString(100, u']'), "nested"},
    };
    for (const auto& [header, why] : refused) {
        SCOPED_TRACE(why);
        // The fast path must decline each of these headers.
        EXPECT_FALSE(NoteHeader::parseFast(header).has_value());
        try {
            // parseYaml must throw here; if it returns, the case fails as "accepted".
            NoteHeader::parseYaml(header);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(why))) << e.what();
        }
    }

    auto& store = MarkdownStorageService::instance();
    store.ensureInitialized();
    // A full note with the alias-chain header is still read. Its id equals "lol", which is both
    // the header's id value and the file's base name. The body after the closing "---" and blank
    // line is kept.
    const auto note =
        store.entryFromMarkdown(QStringLiteral("---\n") + laughs +
                                    QStringLiteral("createdAt: 2024-01-01T00:00:00.000\n---\n\nBody kept"),
                                QStringLiteral("lol.md"));
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->id(), QStringLiteral("lol"));
    EXPECT_EQ(note->content(), QStringLiteral("Body kept"));
}
