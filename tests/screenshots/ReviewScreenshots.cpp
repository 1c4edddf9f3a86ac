// The review parts: the insight card of both kinds and the memory carousel at the top of the home
// list, the topic digest with ten notes, and the skills screen with skills and without.
#include "ScreenshotRegistry.h"

#include "HomeWindow.h"

#include "BenchAwait.h"
#include "FixturePictures.h"

#include "ScreenStack.h"
#include "platform/Async.h"
#include "screens/home/EntryCard.h"
#include "screens/home/HomeScreen.h"
#include "screens/skills/SkillsScreen.h"
#include "services/ai/SkillsService.h"
#include "services/pipeline/EntryProvider.h"
#include "services/store/DatabaseService.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"
#include "ui/Sheet.h"
#include "widgets/TopicDigestSheet.h"

#include <QVBoxLayout>

namespace {

Timestamp monthsAgo(int months, int day = 12) {
    const QDate today = Timestamp::nowLocal().date();
    const QDate d = QDate(today.year(), today.month(), 1).addMonths(-months);
    return Timestamp::fromFields(QDate(d.year(), d.month(), qMin(day, d.daysInMonth())), QTime(18, 30), 0,
                                 false);
}

Entry made(const QString& content, Entry::Fields fields) {
    Entry e(content, std::move(fields));
    awaitTask(DatabaseService::instance().insertEntry(e));
    return e;
}

// The window's root with the screen stack and the message bars, its bottom screen made by `bottom`.
QWidget* window(const std::function<Screen*(QWidget* stack)>& bottom) {
    auto* root = new QWidget();
    auto* stack = hostScreenStack(root);
    Navigator::instance().setRoot(bottom(stack));
    new MessageBars(root);
    return root;
}

// The home window with the day's insights or memories handed in as its start-up would.
QWidget* homeWith(std::function<void(HomeScreenController&)> fill) {
    QWidget* root = homeWindow();
    auto* home = root->findChild<HomeScreen*>();
    fill(home->controller());
    emit home->controller().changed();
    // Screens shot before may have left a search in the app-wide note list.
    if (EntryProvider::instance().isInitialized())
        detach(EntryProvider::instance().searchEntries(QString()), QStringLiteral("shots"));
    return root;
}

bool homeReady(QWidget* root, const char* block) {
    auto* home = root->findChild<HomeScreen*>();
    if (!home || !EntryProvider::instance().isInitialized() || home->cards().isEmpty() ||
        !root->findChild<QWidget*>(QLatin1String(block))->isVisible())
        return false;
    for (EntryCard* card : home->cards())
        if (card->pictureState() == EntryCard::Picture::loading) return false;
    return true;
}

const ScreenshotRegistry::Registration gravity(
    QStringLiteral("home-insight-theme-forming"),
    [] {
        return homeWith([](HomeScreenController& c) {
            c._topicGravity = TopicGravityInsight(QStringLiteral("Garden"), 9,
                                                  {{QStringLiteral("Nov"), 1},
                                                   {QStringLiteral("Dec"), 2},
                                                   {QStringLiteral("Jan"), 2},
                                                   {QStringLiteral("Feb"), 4}});
        });
    },
    [](QWidget* root) { return homeReady(root, "insightCard"); }, 110);

const ScreenshotRegistry::Registration recurring(
    QStringLiteral("home-insight-coming-back"),
    [] {
        return homeWith([](HomeScreenController& c) {
            c._recurringTheme = RecurringThemeInsight(QStringLiteral("Chess"), 6, 4);
        });
    },
    [](QWidget* root) { return homeReady(root, "insightCard"); }, 111);

QList<Entry> memories() {
    static QList<Entry> made;
    if (!made.isEmpty()) return made;
    const QString beach = fixturePicture("beach.jpg", QColor(0xFFB74D), QColor(0x4FC3F7));
    const Timestamp now = Timestamp::nowLocal();
    made << Entry(QStringLiteral("First swim of the summer at the north beach. The water was colder than it "
                                 "looked, but the light on the dunes made up for it."),
                  {.createdAt = now.addSecs(-365LL * 86400),
                   .categories = QStringList{"Travel", "Summer"},
                   .images = QList<ImageData>{ImageData::fromPath(beach)}})
         << Entry(QString(), {.createdAt = now.addSecs(-3 * 365LL * 86400),
                              .audioPath = QStringLiteral("walk.m4a"),
                              .audioDuration = 75})
         << Entry(QStringLiteral("Started the sourdough starter. Flour, water, patience."),
                  {.createdAt = now.addSecs(-5 * 365LL * 86400), .categories = QStringList{"Cooking"}});
    return made;
}

const ScreenshotRegistry::Registration carousel(
    QStringLiteral("home-memories"),
    [] {
        const QList<Entry> list = memories();
        return homeWith([list](HomeScreenController& c) { c._memories = list; });
    },
    [](QWidget* root) { return homeReady(root, "memoryCarousel"); }, 112);

void addInkNotes() {
    static bool done = false;
    if (std::exchange(done, true)) return;
    const QStringList texts = {
        "Ink wash of the harbour cranes\nTried a wetter paper this time.",
        "Brush pens compared\nThe soft tip bleeds less on the smooth pad.",
        "",
        "Sumi-e class, week three\nBamboo leaves: press, lift, flick.",
        "Ink recipes\nOak gall ink needs two weeks to darken.",
        "Sketchbook pages 40–52\nMostly trees from the park.",
        "\nA note that opens with a blank line",
        "Fountain pen refill\nThe blue-black turned out greener than the sample.",
        "Lettering practice\nUncial capitals, 5 mm nib.",
        "Museum visit\nThe Hokusai prints were smaller than I imagined.",
    };
    const QString leaves = fixturePicture("leaves.jpg", QColor(0x33691E), QColor(0xC5E1A5));
    for (int i = 0; i < texts.size(); ++i) {
        Entry::Fields f{.createdAt = monthsAgo(14 - i), .tags = QStringList{"ink"}};
        if (i == 2) {
            f.audioPath = QStringLiteral("ink.m4a");
            f.audioDuration = 31;
        }
        if (i == 5) f.images = QList<ImageData>{ImageData::fromPath(leaves)};
        made(texts[i], f);
    }
}

const ScreenshotRegistry::Registration digest(
    QStringLiteral("topic-digest"),
    [] {
        addInkNotes();
        QWidget* root = homeWindow();
        root->resize(1280, 800);
        detach(showTopicDigestSheet(root, QStringLiteral("Ink")), QStringLiteral("shots"));
        return root;
    },
    [](QWidget* root) {
        Sheet* sheet = Sheet::top(root);
        return sheet && sheet->findChildren<QWidget*>(QStringLiteral("digestTile")).size() == 10 &&
               sheet->panel()->geometry().bottom() >= root->height() - 1;
    },
    113);

bool skillsReady(QWidget* root, bool withCards) {
    auto* screen = qobject_cast<SkillsScreen*>(Navigator::instance().top());
    if (!screen || screen->controller()._isLoading) return false;
    return withCards ? !screen->findChildren<QWidget*>(QStringLiteral("skillCard")).isEmpty()
                     : screen->findChild<QWidget*>(QStringLiteral("skillsEmpty"))->isVisible();
    Q_UNUSED(root);
}

QWidget* skillsScreen() {
    return window([](QWidget* stack) { return new SkillsScreen(stack); });
}

const ScreenshotRegistry::Registration skillsEmpty(
    QStringLiteral("skills-empty"), [] { return skillsScreen(); },
    [](QWidget* root) { return skillsReady(root, false); },
    // Before any screen has started the note state holder, which seeds the built-in skills.
    1);

const ScreenshotRegistry::Registration skills(
    QStringLiteral("skills"),
    [] {
        static bool seeded = false;
        if (!std::exchange(seeded, true)) {
            awaitTask(SkillsService::instance().seedBuiltInSkills());
            made(QStringLiteral(
                     "# Trip planner\n\n> Turns loose travel notes into a day-by-day plan.\n\n{{content}}"),
                 {.tags = QStringList{"skill", "skill-new-note"}, .isArchived = true});
            made(QStringLiteral("# Shorter\n\n{{content}}"),
                 {.tags = QStringList{"skill", "skill-replace"}, .isArchived = true});
        }
        return skillsScreen();
    },
    [](QWidget* root) { return skillsReady(root, true); }, 121);

} // namespace
