// Asking the notes from the home screen's controller: a real store on a temporary home, the model
// behind a strict fake of its native side.
#include "HomeModelFixture.h"
#include "services/store/DatabaseService.h"

using namespace std::chrono_literals;

namespace {
Entry addNote(const QString& content, Entry::Fields fields = {}) {
    Entry e(content, std::move(fields));
    runTask(DatabaseService::instance().insertEntry(e));
    return e;
}

QStringList idsOf(const QList<Entry>& notes) {
    QStringList out;
    for (const Entry& e : notes)
        out << e.id();
    return out;
}

class Ask : public HomeModelFixture {
protected:
    explicit Ask(bool available = true)
        : HomeModelFixture(available) {
        native.answer(QStringLiteral("answerQuery"), QStringLiteral("You bought bread."));
        QObject::connect(&home, &HomeScreenController::message,
                         [this](const MessageBar& b, bool) { bars << b.text; });
    }
    void ask(const QString& question) {
        home.onSearchEdited(question);
        runTask(home._performAiSearch());
    }
    QStringList bars;
};

class AskUnavailable : public Ask {
protected:
    AskUnavailable()
        : Ask(false) {}
};

} // namespace

TEST_F(Ask, TheAnswerShowsAboveTheNotesItCameFrom) {
    const Entry bread =
        addNote("buy bread and milk", {.tags = {{"shopping"}}, .placeName = QStringLiteral("Market")});
    addNote("walk the dog");
    const Entry list = addNote("what to buy for the party");
    start();
    ASSERT_TRUE(home.askEnabled());
    ask(QStringLiteral("  What did I buy? "));

    ASSERT_EQ(native.callCount("answerQuery"), 1);
    const QVariantMap sent = native.callsOf("answerQuery").first().arguments;
    EXPECT_EQ(sent.value("query").toString(), "What did I buy?") << "the question is sent trimmed";
    EXPECT_EQ(
        sent.value("context").toStringList(),
        (QStringList{"buy bread and milk\nTags: shopping\nLocation: Market", "what to buy for the party"}));
    EXPECT_EQ(home._aiResponse, QString("You bought bread."));
    EXPECT_TRUE(home.showsAnswer());
    QStringList shown = idsOf(home.shownList());
    shown.sort();
    QStringList behind{bread.id(), list.id()};
    behind.sort();
    EXPECT_EQ(shown, behind) << "the list shows the notes behind the answer";
    EXPECT_FALSE(home._isAiSearching);
    EXPECT_TRUE(home.askEnabled());
    settle();
    EXPECT_EQ(home._recentSearches, QStringList{"What did I buy?"});
    EXPECT_TRUE(bars.isEmpty());
}

TEST_F(Ask, AQuestionNothingMatchesIsAskedOverTheThreeNewest) {
    const Timestamp base = Timestamp::nowLocal().addSecs(1000); // newer than the built-in skills
    QStringList newest;
    for (int i = 0; i < 5; ++i)
        newest.prepend(addNote(QStringLiteral("note %1").arg(i), {.createdAt = base.addSecs(i)}).id());
    start();
    ask(QStringLiteral("zebras?"));
    EXPECT_EQ(idsOf(home.shownList()), newest.mid(0, 3));
    EXPECT_EQ(native.callsOf("answerQuery").first().arguments.value("context").toStringList(),
              (QStringList{"note 4", "note 3", "note 2"}));
}

TEST_F(Ask, EachFailureEndsInItsBarAndNoAnswer) {
    const struct {
        const char* what;
        bool withNotes;
        QString question;
        std::function<void(FakeNativeSide&)> model;
        QString bar;
    } cases[] = {
        {"an empty question", true, "   ", {}, "Enter a query first"},
        {"no notes", false, "tea?", {}, "No entries to search. Create some notes first."},
        {"the model's error, unchanged", true, "tea?",
         [](FakeNativeSide& n) { n.fail("answerQuery", "QUOTA", QStringLiteral("try later")); },
         "QUOTA: try later"},
        {"an empty answer", true, "tea?", [](FakeNativeSide& n) { n.answer("answerQuery", QString()); },
         "No response from LLM"},
    };
    bool started = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runTask(DatabaseService::instance().clearAllEntries());
        if (c.withNotes) addNote("green tea");
        if (!started) start();
        started = true;
        native.answer(QStringLiteral("answerQuery"), QStringLiteral("fine"));
        if (c.model) c.model(native);
        bars.clear();
        ask(c.question);
        EXPECT_EQ(bars, QStringList{c.bar});
        EXPECT_FALSE(home.showsAnswer());
        EXPECT_FALSE(home._isAiSearching);
        settle();
        EXPECT_TRUE(home._recentSearches.isEmpty()) << "only answered questions are kept";
    }
}

TEST_F(AskUnavailable, AnUnavailableModelGreysTheButtonAndSaysSo) {
    addNote("green tea");
    start();
    EXPECT_FALSE(home.askEnabled());
    ask(QStringLiteral("tea?"));
    ASSERT_FALSE(bars.isEmpty());
    EXPECT_EQ(bars.last(), "On-device AI not available. Enable Gemini Nano in Google AI Core settings.");
    EXPECT_EQ(native.callCount("answerQuery"), 0);
}

// Found unavailable at start-up, the model is asked again when the app comes back to the
// foreground and after the settings were changed, and the button follows its answer.
TEST_F(AskUnavailable, TheModelIsAskedAgainOnReturnAndAfterASettingsChange) {
    const struct {
        const char* what;
        std::function<void(HomeScreenController&)> trigger;
    } cases[] = {
        {"back in the foreground", [](HomeScreenController& h) { h.onResumed(); }},
        {"new settings",
         [](HomeScreenController&) {
             runTask(OnDeviceAiService::instance().updateModelSettings(
                 OnDeviceAiService::instance().getModelSettings().copyWith(ModelPreference::fast)));
         }},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        native.answer(QStringLiteral("isAvailable"), false);
        runTask(OnDeviceAiService::instance().updateModelSettings(
            OnDeviceAiService::instance().getModelSettings()));
        settle();
        ASSERT_FALSE(home.askEnabled());
        native.answer(QStringLiteral("isAvailable"), true);
        int notified = 0;
        auto counting = QObject::connect(&home, &HomeScreenController::changed, [&] { ++notified; });
        c.trigger(home);
        settle();
        QObject::disconnect(counting);
        EXPECT_TRUE(home.askEnabled());
        EXPECT_GT(notified, 0) << "the view is told to redraw the button";
    }
}

// An answer that comes back after the person typed, searched or cleared belongs to a question
// that is gone: it is dropped, and the list stays the one asked for.
TEST_F(Ask, ALateAnswerToAnOldQuestionIsDropped) {
    const struct {
        const char* what;
        std::function<void(HomeScreenController&)> change;
    } cases[] = {
        {"typed", [](HomeScreenController& h) { h.onSearchEdited(QStringLiteral("tea time")); }},
        {"cleared", [](HomeScreenController& h) { h.onClearSearch(); }},
        {"a tag search", [](HomeScreenController& h) { h._searchByTag(QStringLiteral("drinks")); }},
        {"all notes", [](HomeScreenController& h) { h.showAllNotes(); }},
    };
    addNote("green tea", {.tags = {{"drinks"}}});
    addNote("black coffee");
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        native.hold(QStringLiteral("answerQuery"));
        home.onSearchEdited(QStringLiteral("tea?"));
        bool done = false;
        [](HomeScreenController& h, bool& d) -> QCoro::Task<void> {
            co_await h._performAiSearch();
            d = true;
        }(home, done);
        ASSERT_TRUE(pumpUntil([&] { return native.heldCount() == 1; }));
        EXPECT_FALSE(home.askEnabled()) << "one question at a time";
        c.change(home);
        settle();
        native.takeHeld().success(QStringLiteral("Green tea."));
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        settle();
        EXPECT_FALSE(home.showsAnswer());
        EXPECT_EQ(home.shownList().size(), provider().entries().size()) << "the list asked for stays";
        EXPECT_FALSE(home._isAiSearching);
        EXPECT_TRUE(home._recentSearches.isEmpty());
    }
}

TEST_F(Ask, AllNotesClearsTheAnswerButKeepsTheNearbyFilter) {
    addNote("green tea");
    addNote("black coffee");
    start();
    ask(QStringLiteral("tea?"));
    ASSERT_TRUE(home.showsAnswer());
    home._isNearbyActive = true;
    home._nearbyEntries = QList<Entry>{Entry("near")};
    home.showAllNotes();
    settle();
    EXPECT_FALSE(home.showsAnswer());
    EXPECT_TRUE(home.searchText().isEmpty());
    EXPECT_FALSE(provider().activeSearch());
    EXPECT_TRUE(home._isNearbyActive);
}

TEST_F(Ask, RecentQuestionsNewestFirstCappedAtTenAndThreeChips) {
    addNote("green tea");
    start();
    for (int i = 1; i <= 12; ++i)
        ask(QStringLiteral("tea %1?").arg(i));
    ask(QStringLiteral("tea 5?"));
    settle();
    ASSERT_EQ(home._recentSearches.size(), 10);
    EXPECT_EQ(home._recentSearches.mid(0, 4), (QStringList{"tea 5?", "tea 12?", "tea 11?", "tea 10?"}));
    EXPECT_EQ(home._recentSearches.count("tea 5?"), 1);
    EXPECT_EQ(home.recentChips(), (QStringList{"tea 5?", "tea 12?", "tea 11?"}));
}
