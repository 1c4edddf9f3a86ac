/*
 * Drives the note tools and resources through the server's dispatch of a parsed JSON-RPC message,
 * with no socket. Notes go straight into the database through the fixture, and each test then
 * compares the exact text a tool gives back. Because the expected strings are matched in full, any
 * change to a title, preview, date or error wording shows up here. Error replies keep the
 * dispatcher's "Internal error: " prefix, and errors thrown by the tool code add "Exception: "
 * after it.
 */
#include "services/mcp/McpNoteTools.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "models/Entry.h"
#include "services/mcp/JsonRpcMessage.h"
#include "services/mcp/McpServerService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QDirIterator>
#include <QFile>

#include <SQLiteCpp/Database.h>

#include <algorithm>

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;

namespace {
const QString kClef = QString::fromUtf8("\xF0\x9D\x84\x9E");

// The time of day is fixed at 09:30, so only the date changes between notes and pages print it as
// year-month-day.
Timestamp day(int y, int m, int d) {
    return Timestamp::fromFields(QDate(y, m, d), QTime(9, 30), 0, false);
}

class McpNoteToolsTest : public ::testing::Test {
protected:
    DatabaseService& db = DatabaseService::instance();
    McpServerService server{0};

    // The created day defaults to 2024-05-01, and the updated day defaults to the created day. For
    // example, `add("n1", c, {.createdAt = day(2024, 1, 2)})` stores both as 2024-01-02.
    void add(const QString& id, const QString& content, Entry::Fields fields = {}) {
        fields.id = id;
        if (!fields.createdAt) fields.createdAt = day(2024, 5, 1);
        if (!fields.updatedAt) fields.updatedAt = fields.createdAt;
        runTask(db.insertEntry(Entry(content, fields)));
    }

    // Every request uses id 1. The reply bytes from dispatch are parsed back into JSON, so a
    // malformed reply throws here.
    Json rpc(const std::string& method, const Json& params) {
        Json request{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
        const QByteArray body = QByteArray::fromStdString(request.dump());
        return Json::parse(runTask(server.dispatch(JsonRpcMessage::parse(body))).toStdString());
    }

    // The tool's text, or "error: " and the error envelope's message.
    std::string call(const std::string& tool, const Json& arguments) {
        // Every successful tool reply must carry exactly one content item, and its type must be
        // text.
        const Json reply = rpc("tools/call", Json{{"name", tool}, {"arguments", arguments}});
        if (reply.contains("error")) return "error: " + reply["error"]["message"].get<std::string>();
        EXPECT_EQ(reply["result"]["content"].size(), 1u);
        EXPECT_EQ(reply["result"]["content"][0]["type"], "text");
        return reply["result"]["content"][0]["text"].get<std::string>();
    }

    // Counts note files anywhere under the test home. Paths that contain "/." are skipped, which
    // leaves out hidden files and anything inside hidden directories.
    static int noteFiles() {
        int n = 0;
        QDirIterator it(TestEnvironment::home(), {QStringLiteral("*.md")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            if (!it.next().contains(QStringLiteral("/."))) ++n;
        return n;
    }
};
} // namespace

// n4 is the oldest note but is pinned, so it lists first; the rest follow newest first. The "###"
// heading gives n2 an empty title, hence the two spaces. n3 has no text but has audio, so it shows
// the voice title and an empty preview. n1's preview turns line feeds into spaces and stops at 120
// units.
TEST_F(McpNoteToolsTest, ListNotesPagesTitlesAndPreviews) {
    const QString long130 = QString(50, 'a') + '\n' + QString(50, 'b') + '\n' + QString(28, 'c');
    add("n1", long130, {.createdAt = day(2024, 1, 2)});
    add("n2", "###\nonly hashes above", {.createdAt = day(2024, 1, 3)});
    add("n3", "", {.createdAt = day(2024, 1, 4), .audioPath = QStringLiteral("audio/n3.m4a")});
    add("n4", "# Pinned plan\nsteps", {.createdAt = day(2023, 12, 31), .isPinned = true});
    const std::string lines[] = {
        "- [n4] Pinned plan (2023-12-31): # Pinned plan steps",
        "- [n3] Voice Note (2024-01-04): ",
        "- [n2]  (2024-01-03): ### only hashes above",
        "- [n1] " + std::string(50, 'a') + " (2024-01-02): " + std::string(50, 'a') + " " +
            std::string(50, 'b') + " " + std::string(18, 'c'),
    };
    struct Case {
        Json arguments;
        std::string text;
    };
    // An empty object and null both take the defaults. A limit of 0 still shows one note, and a
    // null limit falls back to the default. An offset at or past the end, even one beyond 32 bits,
    // gives a header with no lines. A string or a fraction fails the type check, while -1 passes
    // that check and is refused later with the tool's own message.
    const Case cases[] = {
        {Json::object(),
         "Found 4 notes (showing 4):\n\n" + lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3]},
        {nullptr,
         "Found 4 notes (showing 4):\n\n" + lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3]},
        {{{"limit", 0}}, "Found 4 notes (showing 1):\n\n" + lines[0]},
        {{{"limit", 2}, {"offset", 1}}, "Found 4 notes (showing 2):\n\n" + lines[1] + "\n" + lines[2]},
        {{{"limit", nullptr}, {"offset", 3}}, "Found 4 notes (showing 1):\n\n" + lines[3]},
        {{{"offset", 4}}, "Found 4 notes (showing 0):\n\n"},
        {{{"offset", 9000000000LL}}, "Found 4 notes (showing 0):\n\n"},
        {{{"limit", "5"}}, "error: Internal error: argument \"limit\" must be an integer"},
        {{{"offset", 1.5}}, "error: Internal error: argument \"offset\" must be an integer"},
        {{{"offset", -1}}, "error: Internal error: Exception: Offset cannot be negative"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call("list_notes", c.arguments), c.text) << c.arguments.dump();
}

// 101 notes with a limit of 500 show only 100. The header gives two line feeds and the 100 lines
// are joined by 99 more.
TEST_F(McpNoteToolsTest, ListNotesHoldsTheLimitToOneHundred) {
    for (int i = 0; i < 101; ++i)
        add(QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("note %1").arg(i));
    const std::string text = call("list_notes", {{"limit", 500}});
    EXPECT_TRUE(text.starts_with("Found 101 notes (showing 100):\n\n")) << text.substr(0, 60);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 99);
}

// s2 is newer, so it comes first. Its preview is "Gulls again " (12 units) plus 187 g's, which
// makes 199 units. The two-unit character would end at unit 200, so it and the tail are dropped.
// s1's tags appear in brackets after its id.
TEST_F(McpNoteToolsTest, SearchNotesFormatsEachMatch) {
    add("s1", "# Harbour walk\nGulls over the pier",
        {.createdAt = day(2024, 2, 1), .tags = QStringList{"walks", "sea"}});
    add("s2", "Gulls again\n" + QString(187, 'g') + kClef + "tail", {.createdAt = day(2024, 2, 2)});
    add("s3", "Nothing to see", {.createdAt = day(2024, 2, 3)});
    EXPECT_EQ(call("search_notes", {{"query", "gulls"}}),
              "Found 2 notes matching \"gulls\":\n\n"
              "**Gulls again** (s2)\nGulls again " +
                  std::string(187, 'g') +
                  "\n\n---\n\n"
                  "**Harbour walk** (s1) [walks, sea]\n# Harbour walk Gulls over the pier");
    // A query of one space is not an error: it simply finds nothing, and the answer echoes the
    // space. Only a missing or empty query is refused.
    EXPECT_EQ(call("search_notes", {{"query", "albatross"}}), "No notes found matching: albatross");
    EXPECT_EQ(call("search_notes", {{"query", " "}}), "No notes found matching:  ");
    EXPECT_EQ(call("search_notes", Json::object()),
              "error: Internal error: Exception: Query cannot be empty");
    EXPECT_EQ(call("search_notes", {{"query", ""}}),
              "error: Internal error: Exception: Query cannot be empty");
}

TEST_F(McpNoteToolsTest, SearchNotesCountsEveryMatchAndShowsTheFirstInListOrder) {
    // Just past the number of matches read one by one, so the first answers walk the list and the
    // last, one note fewer, reads them one by one. Pinned notes first, then newest first; notes
    // made in the same minute stay in the order they were written.
    const size_t many = DatabaseService::SearchReader::kReadEachMatches + 1;
    struct Made {
        bool pinned;
        int minute;
        size_t written;
        std::string block;
    };
    std::vector<Made> made;
    for (size_t i = 0; i < many; ++i) {
        const QString id = QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0'));
        const bool pinned = i % 17 == 0;
        const int minute = int((i * 7919) % many) / 2;
        add(id, QStringLiteral("Kestrel %1").arg(i),
            {.createdAt = day(2024, 3, 1).addSecs(60LL * minute), .isPinned = pinned});
        made.push_back({pinned, minute, i,
                        "**Kestrel " + std::to_string(i) + "** (" + id.toStdString() + ")\nKestrel " +
                            std::to_string(i)});
    }
    // "other" does not match. The archived note matches the word but is left out of both the count
    // and the list, because the expected count is just the notes made above.
    add("other", "Nothing here");
    add("archived", "Kestrel in the archive", {.isArchived = true});
    // Builds the expected order: pinned notes first, then later minutes first. A stable sort keeps
    // notes of the same minute in the order they were written.
    std::stable_sort(made.begin(), made.end(), [](const Made& a, const Made& b) {
        if (a.pinned != b.pinned) return a.pinned;
        return a.minute > b.minute;
    });
    // Splits a search answer into its blocks. Blocks start after the header's ":\n\n" and are
    // separated by the rule line.
    const auto listed = [&](const std::string& text) {
        std::vector<std::string> out;
        const std::string rule = "\n\n---\n\n";
        size_t at = text.find(":\n\n") + 3;
        for (size_t next; (next = text.find(rule, at)) != std::string::npos; at = next + rule.size())
            out.push_back(text.substr(at, next - at));
        out.push_back(text.substr(at));
        return out;
    };
    const auto firstShown = [&] {
        std::vector<std::string> out;
        // Only the first kMostShown blocks in list order are expected, even though the header
        // counts every match.
        for (size_t i = 0; i < made.size() && out.size() < McpNoteTools::kMostShown; ++i)
            out.push_back(made[i].block);
        return out;
    };
    const auto expectFirstShown = [&](const char* how) {
        SCOPED_TRACE(how);
        const std::string text = call("search_notes", {{"query", "kestrel"}});
        ASSERT_TRUE(
            text.starts_with("Found " + std::to_string(made.size()) + " notes matching \"kestrel\":\n\n"))
            << text.substr(0, 80);
        EXPECT_EQ(listed(text), firstShown());
    };
    expectFirstShown("walking the list");
    // A row far past the others (a note in the trash, matching nothing) makes the index look
    // large: the same notes are shown.
    runTask(db.database())
        ->exec("INSERT INTO entries_index (rowid, id, created_at, updated_at, is_deleted) VALUES"
               " (1000000, 'far', '2020-01-01T00:00:00', '2020-01-01T00:00:00', 1)");
    expectFirstShown("with a row far past the others, walking the list");

    // One of those shown goes; the next in line takes the last place.
    const std::string gone = made[7].block;
    // Takes the five-character id from the "(m" in the block. For example, "(m0123)" gives
    // "m0123". After this deletion the number of matches drops to kReadEachMatches.
    runTask(db.deleteEntry(QString::fromStdString(gone.substr(gone.find("(m") + 1, 5))));
    made.erase(made.begin() + 7);
    expectFirstShown("reading each match");
}

TEST_F(McpNoteToolsTest, SearchNotesWithoutTheFullTextTableMatchesThePlainText) {
    // With the full-text table switched off, matching falls back to the plain text. So "Seagulls"
    // matches "gulls", and case is ignored, since p1's "Gulls" matches too.
    db.setOptions({.fts5 = false});
    add("p1", "Gulls over the pier", {.createdAt = day(2024, 2, 1)});
    add("p2", "Seagulls again", {.createdAt = day(2024, 2, 2), .tags = QStringList{"sea"}});
    add("p3", "Nothing to see", {.createdAt = day(2024, 2, 3)});
    EXPECT_EQ(call("search_notes", {{"query", "gulls"}}),
              "Found 2 notes matching \"gulls\":\n\n"
              "**Seagulls again** (p2) [sea]\nSeagulls again\n\n---\n\n"
              "**Gulls over the pier** (p1)\nGulls over the pier");
    EXPECT_EQ(call("search_notes", {{"query", "albatross"}}), "No notes found matching: albatross");
}

// The page opens with the title as a heading and then the ID and date lines. Tags, categories and
// place name appear only when set, and latitude and longitude are never printed. After the content
// come the transcription and the links; a link without a title shows only its address.
TEST_F(McpNoteToolsTest, GetNoteGivesTheWholeNotePage) {
    add("g1", "# Trip\nPacked the bags",
        {.createdAt = day(2024, 3, 9),
         .updatedAt = day(2024, 3, 10),
         .tags = QStringList{"travel", "family"},
         .categories = QStringList{"Plans"},
         .links = QList<LinkData>{LinkData("https://example.org/a", {.title = QStringLiteral("Route")}),
                                  LinkData("https://example.org/b")},
         .latitude = 38.72,
         .longitude = -9.14,
         .placeName = QStringLiteral("Lisbon"),
         .transcription = QStringLiteral("spoken words")});
    add("g2", "plain");
    EXPECT_EQ(
        call("get_note", {{"id", "g1"}}),
        "# Trip\n**ID:** g1\n**Created:** 2024-03-09\n**Updated:** 2024-03-10\n**Tags:** travel, family\n"
        "**Categories:** Plans\n**Location:** Lisbon\n\n# Trip\nPacked the bags\n\n"
        "**Transcription:**\nspoken words\n\n**Links:**\n- https://example.org/a (Route)\n- "
        "https://example.org/b\n");
    // g2 has no heading, so its page heading is the first line, "plain", and only the three
    // required metadata lines appear.
    EXPECT_EQ(call("get_note", {{"id", "g2"}}),
              "# plain\n**ID:** g2\n**Created:** 2024-05-01\n**Updated:** 2024-05-01\n\nplain\n");
    EXPECT_EQ(call("get_note", {{"id", "missing"}}),
              "error: Internal error: Exception: Note not found: missing");
    // Null arguments count as a missing id. A number is caught earlier by the type check and gets
    // a different message.
    EXPECT_EQ(call("get_note", nullptr), "error: Internal error: Exception: ID cannot be empty");
    EXPECT_EQ(call("get_note", {{"id", 5}}), "error: Internal error: argument \"id\" must be a string");
}

TEST_F(McpNoteToolsTest, CreateNoteWritesOneFileAndOneRow) {
    const std::string text = call("create_note", {{"content", "Twenty characters!!!"}, {"tags", {"a", "b"}}});
    ASSERT_TRUE(text.starts_with("Created note with ID: ")) << text;
    // 22 is the length of "Created note with ID: ", and the id takes the next 36 characters.
    const std::string id = text.substr(22, 36);
    // "..." is appended even when the content is shorter than the echo limit.
    EXPECT_EQ(text, "Created note with ID: " + id + "\n\nContent: Twenty characters!!!...");
    EXPECT_EQ(noteFiles(), 1);
    EXPECT_EQ(runTask(db.getAllEntriesCount()), 1);
    const auto stored = runTask(db.getEntryById(QString::fromStdString(id)));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->content(), "Twenty characters!!!");
    EXPECT_EQ(stored->tags(), QStringList({"a", "b"}));

    const std::string longer =
        call("create_note", {{"content", std::string(99, 'x') + kClef.toStdString() + "yz"}});
    // The echo stops at 100 units. The two-unit character would take units 100 and 101, so only
    // the 99 x's are echoed.
    EXPECT_TRUE(longer.ends_with("\n\nContent: " + std::string(99, 'x') + "...")) << longer;
    EXPECT_EQ(call("create_note", {{"content", ""}}),
              "error: Internal error: Exception: Content cannot be empty");
    EXPECT_EQ(call("create_note", {{"content", "x"}, {"tags", {1}}}),
              "error: Internal error: argument \"tags\" must be an array of strings");
    // Only one more file exists after the second successful create, so neither refused call wrote
    // a file.
    EXPECT_EQ(noteFiles(), 2);
}

TEST_F(McpNoteToolsTest, UpdateNoteKeepsTheHeaderKeysOfOtherProgramsAsWritten) {
    auto& store = MarkdownStorageService::instance();
    runTask(store.initialize());
    const QString path = store.notesDir() + QStringLiteral("/fk-nested.md");
    // The fixture's header holds keys written by other programs. Syncing the index picks the file
    // up under the id "fk-nested" before the update.
    ASSERT_TRUE(QFile::copy(QStringLiteral(LORELIGHT_FIXTURES "/foreign-keys/nested.md"), path));
    runTask(db.verifyAndSyncIndex());
    EXPECT_EQ(call("update_note", {{"id", "fk-nested"}, {"content", "Morning by the harbour."}}),
              "Updated note: fk-nested");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The nested mappings, the list and the inline mapping must come back exactly as written, with
    // only the body after "---" replaced.
    EXPECT_TRUE(bytes.contains("  filename: \"fk-nested.md\"\n"
                               "params:\n"
                               "  cover:\n"
                               "    image: cover.jpg\n"
                               "    alt: \"A harbour at dusk\"\n"
                               "  toc: true\n"
                               "  series:\n"
                               "    - summer\n"
                               "    - travel\n"
                               "cover: {image: x.jpg, alt: \"Flow map\"}\n"
                               "---\n\nMorning by the harbour."))
        << bytes.toStdString();
}

TEST_F(McpNoteToolsTest, UpdateNoteReplacesTheContentAndKeepsTheRest) {
    add("u1", "old text", {.tags = QStringList{"keep"}, .categories = QStringList{"Work"}});
    EXPECT_EQ(call("update_note", {{"id", "u1"}, {"content", "new text"}}), "Updated note: u1");
    const auto stored = runTask(db.getEntryById("u1"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->content(), "new text");
    EXPECT_EQ(stored->tags(), QStringList{"keep"});
    EXPECT_EQ(stored->categories(), QStringList{"Work"});
    // The update moves the updated time past the day the note was added. Only one file remains, so
    // the note was rewritten in place.
    EXPECT_GT(stored->updatedAt(), day(2024, 5, 1));
    EXPECT_EQ(noteFiles(), 1);

    struct Case {
        Json arguments;
        std::string text;
    };
    // Content is checked before the note is looked up, so an unknown id with no content reports
    // the content error. The id is checked before the content, so an empty object reports the id
    // error. Content that is only spaces is accepted.
    const Case cases[] = {
        {{{"id", "nobody"}}, "error: Internal error: Exception: Content cannot be empty"},
        {{{"content", "x"}}, "error: Internal error: Exception: ID cannot be empty"},
        {Json::object(), "error: Internal error: Exception: ID cannot be empty"},
        {{{"id", "nobody"}, {"content", "x"}}, "error: Internal error: Exception: Note not found: nobody"},
        {{{"id", "u1"}, {"content", "  "}}, "Updated note: u1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call("update_note", c.arguments), c.text) << c.arguments.dump();
}

TEST_F(McpNoteToolsTest, ResourcesListTheFirstTwentyFiveAndReadOneInTheStandardShape) {
    for (int i = 0; i < 30; ++i)
        add(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0')),
            QStringLiteral("# Note %1\n").arg(i) + QString(100, 'z'), {.createdAt = day(2024, 1, 1 + i)});
    const Json list = rpc("resources/list", nullptr)["result"]["resources"];
    ASSERT_EQ(list.size(), 25u);
    // The description is the first 80 units: "# Note 29\n" is 10 units, plus 70 z's. Unlike list
    // previews, the line feed is kept.
    EXPECT_EQ(list[0].dump(), R"({"uri":"notes://r29","name":"Note 29","description":"# Note 29\n)" +
                                  std::string(70, 'z') + R"(","mimeType":"text/markdown"})");
    EXPECT_EQ(list[24]["uri"], "notes://r05");

    const Json read = rpc("resources/read", {{"uri", "notes://r07"}});
    // A read returns a single contents item whose text is the same page that get_note gives.
    EXPECT_EQ(read["result"].dump(),
              Json({{"contents", Json::array({Json{{"uri", "notes://r07"},
                                                   {"mimeType", "text/markdown"},
                                                   {"text", call("get_note", {{"id", "r07"}})}}})}})
                  .dump());
    struct Case {
        Json params;
        std::string message;
    };
    const Case errors[] = {
        {nullptr, "Internal error: Exception: URI required"},
        {{{"uri", "notes://gone"}}, "Internal error: Exception: Note not found: gone"},
        {{{"uri", "file:///etc/passwd"}},
         "Internal error: Exception: Unknown resource URI: file:///etc/passwd"},
    };
    for (const Case& c : errors) {
        const Json reply = rpc("resources/read", c.params);
        // Every failed read uses the JSON-RPC internal-error code, whether the URI is missing, the
        // note is gone or the scheme is unknown.
        EXPECT_EQ(reply["error"]["code"], -32603);
        EXPECT_EQ(reply["error"]["message"], c.message) << c.params.dump();
    }
}

TEST_F(McpNoteToolsTest, ToolsListGivesTheFiveDefinitionsExactly) {
    const std::string expected =
        R"j({"tools":[)j"
        R"j({"name":"list_notes","description":"List all notes in Lorelight. Returns id, title/preview, tags, and date for each note.","inputSchema":{"type":"object","properties":{"limit":{"type":"integer","description":"Max number of notes to return (default 20, max 100)"},"offset":{"type":"integer","description":"Number of notes to skip for pagination (default 0)"}}}},)j"
        R"j({"name":"search_notes","description":"Search notes by keyword, tag, or phrase. Returns matching notes with content previews.","inputSchema":{"type":"object","properties":{"query":{"type":"string","description":"Search query )j"
        "\xE2\x80\x94"
        R"j( keyword, phrase, or tag"}},"required":["query"]}},)j"
        R"j({"name":"get_note","description":"Get the full content of a specific note by its ID.","inputSchema":{"type":"object","properties":{"id":{"type":"string","description":"The UUID of the note"}},"required":["id"]}},)j"
        R"j({"name":"create_note","description":"Create a new note in Lorelight.","inputSchema":{"type":"object","properties":{"content":{"type":"string","description":"The main text content of the note (Markdown supported)"},"tags":{"type":"array","items":{"type":"string"},"description":"Optional list of tags"}},"required":["content"]}},)j"
        R"j({"name":"update_note","description":"Update the content of an existing note.","inputSchema":{"type":"object","properties":{"id":{"type":"string","description":"The UUID of the note to update"},"content":{"type":"string","description":"The new content for the note"}},"required":["id","content"]}}]})j";
    // The reply bytes are compared whole, so the order of the five tools, their key order and
    // every description must match exactly.
    const QByteArray reply =
        runTask(server.dispatch(JsonRpcMessage::parse(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")));
    EXPECT_EQ(reply.toStdString(), R"({"jsonrpc":"2.0","id":1,"result":)" + expected + "}");
}
