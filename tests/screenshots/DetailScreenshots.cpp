// The note detail screen: a note with three pictures, a checklist, a note with fetched link content
// and related notes, a voice note, and the view of a note that is not there.
#include "ScreenshotRegistry.h"

#include "FixturePictures.h"

#include "BenchAwait.h"

#include "ScreenStack.h"
#include "platform/Async.h"
#include "screens/detail/EntryDetailScreen.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/ImagePager.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"

#include <QVBoxLayout>

namespace {

struct Notes {
    QString pictures, checklist, links, voice, markdown;
};

const Notes& notes() {
    static Notes n;
    static bool made = false;
    if (std::exchange(made, true)) return n;
    auto& db = DatabaseService::instance();
    awaitTask(MarkdownStorageService::instance().initialize());
    auto add = [&](const QString& content, Entry::Fields fields = {}) {
        Entry e(content, std::move(fields));
        awaitTask(db.insertEntry(e));
        return e.id();
    };
    const QList<ImageData> images{
        ImageData::fromPath(fixturePicture("detail-a.png", QColor("#3F51B5"), QColor("#80DEEA")))
            .copyWith({.text = QStringLiteral("TRAILHEAD 2.4 KM"),
                       .labels = QStringList{"mountain", "sky"},
                       .description = QStringLiteral("A trail sign below a ridge on a clear morning")}),
        ImageData::fromPath(fixturePicture("detail-b.png", QColor("#FF7043"), QColor("#FFD54F"))),
        ImageData::fromPath(fixturePicture("detail-c.png", QColor("#2E7D32"), QColor("#A5D6A7")))};
    n.pictures = add(QStringLiteral("Saturday hike\nStarted at the north trailhead, lunch by the lake."),
                     {.tags = QStringList{"hike", "weekend"},
                      .categories = QStringList{"Travel", "Outdoors"},
                      .images = images,
                      .latitude = 46.55,
                      .longitude = 8.56,
                      .placeName = QStringLiteral("Lake Oeschinen")});
    n.checklist =
        add(QStringLiteral("## Packing list\nFor the weekend in the mountains.\n- [x] Boots\n- [x] Rain "
                           "jacket\n- [ ] Headlamp and spare batteries\n- [ ] Map of the valley\n\nAsk "
                           "Sam about the *hut booking*."),
            {.tags = QStringList{"checklist"}, .categories = QStringList{"Travel"}});
    const QString related1 = add(QStringLiteral("Sourdough starter feeding schedule"));
    const QString related2 = add(QStringLiteral("Flour types and hydration"));
    n.links = add(
        QStringLiteral("Bread recipe to try https://example.com/bread"),
        {.categories = QStringList{"Cooking"},
         .links = QList<LinkData>{
             LinkData(QStringLiteral("https://example.com/bread"),
                      {.title = QStringLiteral("Country loaf"),
                       .content = QStringLiteral("# Country loaf\n\nA crusty loaf with an open crumb.\n\n"
                                                 "1. Mix **500 g** flour with 375 g water.\n2. Rest for an "
                                                 "hour, then add the starter and `10 g` salt.\n3. Fold "
                                                 "every 30 minutes for two hours.\n\n> Bake at 250 °C "
                                                 "in a covered pot.")}),
             LinkData(QStringLiteral("lorelight://entry/") + related1,
                      {.title = QStringLiteral("Sourdough starter feeding schedule")}),
             LinkData(QStringLiteral("lorelight://entry/") + related2)}});
    n.voice = add(QStringLiteral("Reminder to call the dentist on Monday."),
                  {.tags = QStringList{"voice"},
                   .audioPath = MarkdownStorageService::instance().audioDir() + QStringLiteral("/memo.m4a"),
                   .transcription = QStringLiteral("reminder to call the dentist on monday"),
                   .audioDuration = 47,
                   .formattedTranscript = QStringLiteral("Reminder to **call the dentist** on Monday.")});
    n.markdown = add(QStringLiteral(
        "## Sourdough notes\nFeed the starter the night before.\nKeep it somewhere warm.\n\n"
        "> Patience is the main ingredient.\n> Everything else is flour and water.\n\n"
        "- Mix the flour and water first\n- Rest **30 minutes** before the salt\nthen fold every half "
        "hour\n\n"
        "| Step | Time | Temperature |\n|---|---|---|\n| Bulk | 4 h | 24 °C |\n| Proof | 12 h | 4 °C |\n\n"
        "```\nlevain = 100 g\nwater  = 375 g\nflour  = 500 g\n```\n\n"
        "* [ ] not one of the checklist's items\nSee [the recipe](https://example.com/bread) for more."));
    return n;
}

QWidget* makeDetail(const QString& id) {
    auto* root = new QWidget();
    auto* stack = hostScreenStack(root);
    Navigator::instance().setRoot(new Screen(stack));
    new MessageBars(root);
    detach(Navigator::instance().push(new EntryDetailScreen(id)), QStringLiteral("shots"));
    return root;
}

bool shown(QWidget* root, bool withPictures = false) {
    auto* screen = root->findChild<EntryDetailScreen*>();
    if (!screen || screen->controller().view() == EntryDetailController::View::loading) return false;
    if (!withPictures) return true;
    auto* pager = screen->findChild<ImagePager*>();
    return pager && pager->hasPicture(0);
}

const ScreenshotRegistry::Registration pictures(
    QStringLiteral("detail-pictures"), [] { return makeDetail(notes().pictures); },
    [](QWidget* root) { return shown(root, true); }, 300);
const ScreenshotRegistry::Registration checklist(
    QStringLiteral("detail-checklist"), [] { return makeDetail(notes().checklist); },
    [](QWidget* root) { return shown(root); }, 301);
const ScreenshotRegistry::Registration links(
    QStringLiteral("detail-links"), [] { return makeDetail(notes().links); },
    [](QWidget* root) { return shown(root); }, 302);
const ScreenshotRegistry::Registration voice(
    QStringLiteral("detail-voice"), [] { return makeDetail(notes().voice); },
    [](QWidget* root) { return shown(root); }, 303);
const ScreenshotRegistry::Registration markdown(
    QStringLiteral("detail-markdown"), [] { return makeDetail(notes().markdown); },
    [](QWidget* root) { return shown(root); }, 303);
const ScreenshotRegistry::Registration notFound(
    QStringLiteral("detail-not-found"), [] { return makeDetail(QStringLiteral("0b3c6a9e-missing")); },
    [](QWidget* root) { return shown(root); }, 304);

} // namespace
