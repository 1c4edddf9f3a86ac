// The home screen from a fixture home of about 40 notes of every kind: plain, heading, checklist,
// voice, picture, pinned and one still being processed; the empty state; a search with results and
// one without.
#include "ScreenshotRegistry.h"

#include "HomeWindow.h"

#include "FixturePictures.h"

#include "BenchAwait.h"

#include "HomeChrome.h"
#include "ScreenStack.h"
#include "platform/Async.h"
#include "platform/MethodChannel.h"
#include "platform/PluginRegistry.h"
#include "screens/home/AskScoring.h"
#include "screens/home/EntryCard.h"
#include "screens/home/HomeScreen.h"
#include "services/content/ThumbnailService.h"
#include "services/pipeline/EntryProvider.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A model that is there but slow: it says it is available and keeps every other request waiting, so
// a note shows its processing label.
void answerTheModelSlowly() {
    static QList<MethodReply> held;
    PluginRegistry::instance().setMethodCallHandler(QStringLiteral("lorelight/tag_generator"),
                                                    [](const MethodCall& call, MethodReply reply) {
                                                        if (call.method == QLatin1String("isAvailable"))
                                                            reply.success(true);
                                                        else
                                                            held.append(reply);
                                                    });
}

void addFixtureNotes() {
    static bool done = false;
    if (std::exchange(done, true)) return;
    answerTheModelSlowly();
    auto& db = DatabaseService::instance();
    Timestamp when = Timestamp::nowLocal().addSecs(-40 * 3600);
    auto add = [&](const QString& content, Entry::Fields fields = {}) {
        when = when.addSecs(3600);
        fields.createdAt = when;
        fields.updatedAt = when;
        Entry e(content, std::move(fields));
        awaitTask(db.insertEntry(e));
        return e;
    };
    const QStringList plain = {
        "Call the plumber about the kitchen tap\nHe said Thursday after four works best.",
        "Ideas for the garden\nRaised beds along the fence, **tomatoes** first, then beans and a row of "
        "marigolds.",
        "Book club: finish chapter 12\nDiscuss the ending and bring the [reading "
        "list](https://example.com/list).",
        "Train times to the coast\nThe 8:14 gets in before ten; the 9:02 needs a change at the junction.",
        "Recipe: lentil soup\n1 onion, 2 carrots, a cup of red lentils, cumin, lemon at the end.",
        "Budget review\nGroceries were over by a little; move the savings transfer to the first.",
    };
    const QStringList headings = {
        "# Project kickoff\nGoals for the quarter, owners and the first milestone on the 14th.",
        "## Weekly review\n- Inbox to zero\n- Plan the next sprint\n- Water the plants",
        "# Trip to the mountains\nPack the warm jacket, the headlamp and the good socks.",
    };
    const QStringList checklists = {
        "- [ ] Milk\n- [x] Bread\n- [ ] Coffee beans\n- [x] Apples",
        "Packing list\n- [x] Passport\n- [x] Charger\n- [ ] Umbrella",
        "- [x] Send the invoice\n- [x] Update the website\n- [x] Reply to Anna",
    };
    for (int round = 0; round < 3; ++round) {
        for (const QString& text : plain)
            add(text);
        for (const QString& text : headings)
            add(text);
        for (const QString& text : checklists)
            add(text);
    }
    add("Voice memo about the meeting\nWe agreed to move the launch by a week and to ask Sam for the "
        "numbers.",
        {.tags = QStringList{"voice"}, .audioPath = QStringLiteral("memo.m4a"), .audioDuration = 42});
    add("", {.tags = QStringList{"voice"}, .audioPath = QStringLiteral("empty.m4a")});
    add("Pinned: the wifi password is on the fridge", {.isPinned = true});
    const QString harbour = fixturePicture("harbour.jpg", QColor(0x1565C0), QColor(0x80DEEA));
    add("Evening at the harbour\nThe light on the water was unreal.",
        {.images = QList<ImageData>{ImageData(harbour)}});
    const QString field = fixturePicture("field.jpg", QColor(0x2E7D32), QColor(0xFFF176));
    add("", {.images = QList<ImageData>{ImageData(field)}});
    const Entry pending = add("Notes from the garden centre\nAsk about the blight-resistant varieties.");
    EntryProvider::instance()._generateTagsAsync(pending.id(), pending.content());
}

HomeScreenController::SyncAccess noSync() {
    return {[] {}, []() -> QCoro::Task<void> { co_return; }, [] { return false; },
            []() -> QCoro::Task<SyncResult> { co_return SyncResult{}; }};
}

// The home window; `then` runs once the notes are up.
QWidget* makeHome(std::function<void(HomeScreen*)> then = {}) {
    QWidget* root = homeWindow();
    auto* home = root->findChild<HomeScreen*>();
    if (then) {
        QObject::connect(home, &HomeScreen::listUpdated, home,
                         [home, then, ran = std::make_shared<bool>(false)] {
                             if (!*ran && EntryProvider::instance().isInitialized()) {
                                 *ran = true;
                                 QMetaObject::invokeMethod(
                                     home, [home, then] { then(home); }, Qt::QueuedConnection);
                             }
                         });
    }
    return root;
}

bool settled(QWidget* root, int minCards) {
    return homeSettled(root, minCards);
}

const ScreenshotRegistry::Registration empty(
    QStringLiteral("home-empty"), [] { return makeHome(); },
    [](QWidget* root) {
        return EntryProvider::instance().isInitialized() &&
               root->findChild<QWidget*>(QStringLiteral("emptyState"))->isVisible();
    },
    101);

const ScreenshotRegistry::Registration home(
    QStringLiteral("home"),
    [] {
        addFixtureNotes();
        return makeHome(
            [](HomeScreen*) { detach(EntryProvider::instance().loadEntries(), QStringLiteral("shots")); });
    },
    [](QWidget* root) { return settled(root, 30); }, 102);

const ScreenshotRegistry::Registration search(
    QStringLiteral("home-search"),
    [] { return makeHome([](HomeScreen* h) { h->controller()._searchByTag(QStringLiteral("garden")); }); },
    [](QWidget* root) { return settled(root, 1) && EntryProvider::instance().activeSearch(); }, 103);

const ScreenshotRegistry::Registration noResults(
    QStringLiteral("home-no-results"),
    [] { return makeHome([](HomeScreen* h) { h->controller()._searchByTag(QStringLiteral("zeppelin")); }); },
    [](QWidget* root) {
        return EntryProvider::instance().activeSearch() && !EntryProvider::instance().isLoading() &&
               root->findChild<QWidget*>(QStringLiteral("emptyState"))->isVisible();
    },
    104);

// A question answered over the garden notes: the answer card above the notes it came from.
const ScreenshotRegistry::Registration answer(
    QStringLiteral("home-answer"),
    [] {
        addFixtureNotes();
        return makeHome([](HomeScreen* h) {
            const QString question = QStringLiteral("What did I plan for the garden?");
            h->findChild<QLineEdit*>(QStringLiteral("searchField"))->setText(question);
            HomeScreenController& c = h->controller();
            c.onSearchEdited(question);
            const QList<Entry> sources = awaitTask(AskScoring::chooseForQuestion(question)).chosen;
            c._aiResponse = QStringLiteral(
                "You planned **raised beds along the fence**: tomatoes first, then beans and a row of "
                "marigolds.\n\n- Ask the garden centre about blight-resistant varieties\n- Water the plants "
                "during the weekly review");
            c._aiSourceEntries = sources;
            emit c.changed();
        });
    },
    [](QWidget* root) {
        // Once the model has said it is there, the ask button shows its colours.
        return settled(root, 1) && root->findChild<QWidget*>(QStringLiteral("answerCard"))->isVisible() &&
               root->findChild<HomeScreen*>()->controller().askEnabled();
    },
    105);

// Three notes selected: the selection bar in the capture bar's place.
const ScreenshotRegistry::Registration selection(
    QStringLiteral("home-selection"),
    [] {
        addFixtureNotes();
        return makeHome([](HomeScreen* h) {
            // The list of every note, whatever an earlier screen searched for.
            awaitTask(EntryProvider::instance().searchEntries(QString()));
            const QList<Entry>& notes = EntryProvider::instance().entries();
            for (int i : {0, 1, 4})
                if (i < notes.size()) h->controller()._enterMultiSelectMode(notes[i].id());
        });
    },
    [](QWidget* root) {
        return settled(root, 30) && root->findChild<QWidget*>(QStringLiteral("selectionBar"))->isVisible();
    },
    106);

} // namespace

QWidget* homeWindow(HomeChrome* chrome) {
    auto* root = new QWidget();
    auto* stack = hostScreenStack(root);
    auto* home = new HomeScreen(&EntryProvider::instance, noSync(), stack);
    Navigator::instance().setRoot(home);
    const HomeChrome made = installHomeChrome(root, home);
    if (chrome) *chrome = made;
    new MessageBars(root);
    return root;
}

bool homeSettled(QWidget* root, int minCards) {
    auto* home = root->findChild<HomeScreen*>();
    const auto& provider = EntryProvider::instance();
    if (!home || !provider.isInitialized() || provider.isLoading() || home->cards().size() < minCards)
        return false;
    for (EntryCard* card : home->cards())
        if (card->pictureState() == EntryCard::Picture::loading) return false;
    // Shown, the ask button waits for the model's answer to take its colours.
    const QWidget* ask = root->findChild<QWidget*>(QStringLiteral("askButton"));
    return !ask || !ask->isVisible() || home->controller().askEnabled();
}
