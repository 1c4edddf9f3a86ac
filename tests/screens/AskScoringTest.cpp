// Choosing the notes a question is asked over: keywords, the weights and limits, the texts the
// model is given, and the pass over a real index.
#include "screens/home/AskScoring.h"

#include "RunTask.h"
#include "services/store/DatabaseService.h"

#include <gtest/gtest.h>

namespace {

// Tests for how notes are chosen for a question. They cover how keywords are taken from the
// question, the weight each kind of match adds to a note's score, and the five best or else the
// three newest. They also check the text each note is given to the model as, and that
// `chooseForQuestion` over a real index picks what `_getRelevantEntries` picks from the listed
// notes. A full sweep of code points shows that the byte form `LoweredText` builds matches Qt
// lower-casing with every non-ASCII character collapsed into one mark.
Entry note(const QString& content, Entry::Fields fields = {}) {
    return Entry(content, std::move(fields));
}

// An image with a fixed name and path; only its text and labels change between cases.
ImageData picture(std::optional<QString> text, QStringList labels = {}) {
    return ImageData(QStringLiteral("p.jpg"),
                     {.path = QStringLiteral("/tmp/p.jpg"), .text = text, .labels = labels});
}

QStringList idsOf(const QList<Entry>& notes) {
    QStringList out;
    for (const Entry& e : notes)
        out << e.id();
    return out;
}

// What a keyword can meet in a lower-cased text: its ASCII characters, everything else one mark.
std::string asciiOf(const QString& lowered) {
    std::string out;
    for (const char32_t c : lowered.toUcs4())
        out += c < 0x80 ? char(c) : char(0x80);
    return out;
}

} // namespace

// Keywords are ASCII runs lowered; letters, digits and underscore belong to a word. Single letters
// and stop words drop out, and repeats stay.
TEST(AskScoring, KeywordsOfAQuestion) {
    const struct {
        const char* question;
        QStringList keywords;
    } cases[] = {
        {"What did I buy?", {"buy"}},
        {"work, WORK and more work", {"work", "work", "work"}},
        {"caf\u00e9 au lait", {"caf", "au", "lait"}},
        {"what is it about", {}},
        {"db_v2 x 42", {"db_v2", "42"}},
        {"\u0130stanbul\u00a0trip", {"stanbul", "trip"}}, // a dotted capital I lower-cases to i and a dot
    };
    for (const auto& c : cases)
        EXPECT_EQ(AskScoring::_extractKeywords(QString::fromUtf8(c.question)), c.keywords) << c.question;
}

TEST(AskScoring, WeightsOfEachKindOfMatch) {
    const struct {
        const char* what;
        Entry note;
        QStringList keywords;
        double score;
    } cases[] = {
        {"content", note("I buy bread"), {"buy"}, 1},
        {"part of a tag", note("x", {.tags = {{"homework"}}}), {"work"}, 3},
        {"category", note("x", {.categories = {{"Work"}}}), {"work"}, 4},
        {"image text", note("x", {.images = {{picture("WORK plan")}}}), {"work"}, 1.5},
        {"image label", note("x", {.images = {{picture(std::nullopt, {"Workbench"})}}}), {"work"}, 2.5},
        {"every kind at once",
         note("work",
              {.tags = {{"work"}}, .categories = {{"work"}}, .images = {{picture("work", {"work"})}}}),
         {"work"},
         12},
        {"a repeated keyword counts twice", note("buy"), {"buy", "buy"}, 2},
        {"no keywords", note("anything"), {}, 0},
        {"the Kelvin sign lower-cases to k", note("\u212Aelvin"), {"kelvin"}, 1},
        {"an accent splits the word", note("caf\u00e9s"), {"cafs"}, 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(AskScoring::_scoreEntry(c.note, c.keywords), c.score) << c.what;
}

// Texts are compared in a byte form; it must let a keyword match exactly where it matches the
// lower-cased text, for every character there is.
TEST(AskScoring, LoweredFormMatchesLowerCasingForEveryCharacter) {
    QString all;
    // Every code point except surrogates is checked one by one, both as a `QString` and as its
    // UTF-8 bytes.
    for (char32_t c = 1; c < 0x110000; ++c) {
        if (c >= 0xD800 && c < 0xE000) continue;
        const QString one = QString::fromUcs4(&c, 1);
        const std::string expected = asciiOf(one.toLower());
        ASSERT_EQ(LoweredText::of(one), expected) << std::hex << unsigned(c);
        std::string fromBytes;
        LoweredText::fromUtf8(one.toUtf8().toStdString(), fromBytes);
        ASSERT_EQ(fromBytes, expected) << std::hex << unsigned(c);
        // Every 97th character also goes into one long mixed string, so that whole texts are
        // checked as well as single ones.
        if (c % 97 == 0) all += one;
    }
    all += QStringLiteral("Mixed ASCII Text, long enough for whole words \u0130 and \u212A");
    std::string fromBytes;
    LoweredText::fromUtf8(all.toUtf8().toStdString(), fromBytes);
    EXPECT_EQ(fromBytes, asciiOf(all.toLower()));
    EXPECT_EQ(LoweredText::of(all), asciiOf(all.toLower()));
}

TEST(AskScoring, TheFiveBestInScoreOrderElseTheThreeNewest) {
    // Newest first, as the notes come; seven of them score for "tea".
    const QList<Entry> notes = {
        note("tea"),                                                          // 1
        note("tea", {.tags = {{"tea"}}}),                                     // 4
        note("x", {.images = {{picture("tea", {"tea"})}}}),                   // 4
        note("tea", {.categories = {{"tea"}}}),                               // 5
        note("tea", {.tags = {{"tea"}}, .categories = {{"tea"}}}),            // 8
        note("x", {.tags = {{"tea"}}}),                                       // 3
        note("tea tea", {.tags = {{"green tea"}}, .categories = {{"teas"}}}), // 8: once a kind
        note("coffee")};
    QList<double> scores;
    // Only the seven notes that score are kept; the five best are returned by score, and ties
    // between 8 and 8 or 4 and 4 are allowed.
    for (const Entry& e : AskScoring::_getRelevantEntries(QStringLiteral("any tea?"), notes))
        scores << AskScoring::_scoreEntry(e, {"tea"});
    EXPECT_EQ(scores, (QList<double>{8, 8, 5, 4, 4}));

    // With no keyword matching, or only stop words, the first three notes are used, and the list
    // is newest first.
    EXPECT_EQ(idsOf(AskScoring::_getRelevantEntries(QStringLiteral("any milk?"), notes)),
              idsOf(notes.mid(0, 3)));
    EXPECT_EQ(idsOf(AskScoring::_getRelevantEntries(QStringLiteral("what is it"), notes)),
              idsOf(notes.mid(0, 3)))
        << "only stop words";
    EXPECT_TRUE(AskScoring::_getRelevantEntries(QStringLiteral("tea"), {}).isEmpty());
}

TEST(AskScoring, TheTextEachNoteIsGivenAs) {
    const QString long450 = QString(450, QLatin1Char('a'));
    const QString text120 = QString(120, QLatin1Char('t'));
    const struct {
        const char* what;
        Entry note;
        QString context;
    } cases[] = {
        {"a long note is cut at 400", note(long450), QString(400, QLatin1Char('a')) + "..."},
        {"tags, labels, image text and place",
         note("Lunch", {.tags = {{"food", "paris"}},
                        .categories = {{"Travel"}},
                        .images = {{picture(text120, {"plate", "fork"})}},
                        .placeName = QStringLiteral("Paris")}),
         "Lunch\nTags: food, paris\nImage contains: plate, fork\nText in image: " +
             QString(100, QLatin1Char('t')) + "...\nLocation: Paris"},
        {"an empty place name still gives its line", note("here", {.placeName = QString()}),
         "here\nLocation: "},
        {"an empty note gives only what it has", note("", {.tags = {{"x"}}}), "Tags: x"},
        {"categories are left out", note("c", {.categories = {{"Work"}}}), "c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AskScoring::contextText(c.note), c.context) << c.what;
}

// The pass over the index chooses what the same rule chooses over the notes the index lists.
TEST(AskScoring, ThePassOverTheIndexChoosesAsTheRule) {
    auto& db = DatabaseService::instance();
    // Notes are spaced a minute apart from this time, so `contents[5]` is the newest of the six.
    const Timestamp base = Timestamp::nowLocal().addSecs(-100000);
    const char* contents[] = {"garden plan for spring", "the garden shed", "tea with Anna",
                              "spring cleaning",        "garden garden",   "nothing here"};
    for (int i = 0; i < 6; ++i)
        runTask(
            db.insertEntry(Entry(QString::fromUtf8(contents[i]), {.createdAt = base.addSecs(60 * i),
                                                                  .tags = {{i == 2 ? "garden" : "misc"}}})));
    // Archived notes stay readable while trashed ones do not: six plain, one archived and one long
    // note make the 8 notes read.
    runTask(db.insertEntry(Entry("garden archived", {.createdAt = base, .isArchived = true})));
    runTask(db.insertEntry(Entry("garden in the trash", {.createdAt = base, .isDeleted = true})));
    // The long note is made at `base`, the oldest time, so it can never be among the three newest
    // either.
    const Entry longNote(QString(600, QLatin1Char('g')) + " the very end", {.createdAt = base});
    runTask(db.insertEntry(longNote));

    QList<Entry> listed;
    // The same notes, listed by the database, are passed to the rule to get the expected choice.
    for (const Entry& e : runTask(db.getAllEntriesUnfiltered()))
        listed << e;
    for (const char* q :
         {"garden spring?", "what about tea", "zzz matches nothing", "is it", "the very end"}) {
        const QString question = QString::fromUtf8(q);
        const QStringList keywords = AskScoring::_extractKeywords(question);
        const AskScoring::Choice choice = runTask(AskScoring::chooseForQuestion(question));
        EXPECT_EQ(choice.notesRead, 8) << "the trashed note is not read";
        const QList<Entry> expected = AskScoring::_getRelevantEntries(question, listed);
        QList<double> got, want;
        for (const Entry& e : choice.chosen)
            got << AskScoring::_scoreEntry(e, keywords);
        for (const Entry& e : expected)
            want << AskScoring::_scoreEntry(e, keywords);
        // Scores are compared rather than ids, since notes with equal scores may come in a
        // different order.
        EXPECT_EQ(got, want) << q;
        // When nothing scores, the fallback must pick the very same three newest notes.
        if (want.first() == 0) EXPECT_EQ(idsOf(choice.chosen), idsOf(expected)) << q << ": the three newest";
        // `contexts` runs alongside `chosen`, one text for each chosen note, in the same order.
        ASSERT_EQ(choice.contexts.size(), choice.chosen.size());
        for (qsizetype i = 0; i < choice.chosen.size(); ++i)
            EXPECT_EQ(choice.contexts[i], AskScoring::contextText(choice.chosen[i]));
        // Scored on its index copy, cut at 500 characters: the long note's last words are not seen.
        EXPECT_FALSE(idsOf(choice.chosen).contains(longNote.id())) << q;
    }
}
