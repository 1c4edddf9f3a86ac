// The processing queue (empty, running with tasks waiting, stopped after the current task, and a
// card in each status-chip state), the trash and the archive (empty, and with notes of every kind).
#include "FixturePictures.h"
#include "ScreenshotRegistry.h"

#include "BenchAwait.h"

#include "platform/Clock.h"
#include "screens/queue/TaskCard.h"
#include "screens/queue/TaskQueueScreen.h"
#include "screens/review/ArchiveScreen.h"
#include "screens/review/TrashScreen.h"
#include "services/content/ThumbnailService.h"
#include "services/pipeline/EntryProvider.h"
#include "services/pipeline/TaskQueueService.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/RecyclingList.h"
#include "ui/Theme.h"

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

// Notes the queue's tasks belong to, as the home list would hold them.
QList<Entry> queueNotes() {
    return {
        Entry(QStringLiteral("Trip to Lisbon\nTrams, tiles and the river at dusk."),
              {.id = QStringLiteral("a1b2c3d4-lisbon")}),
        Entry(QString(), {.id = QStringLiteral("e5f6a7b8-photo"),
                          .images = QList<ImageData>{ImageData::fromPath(QStringLiteral("/p/receipt.jpg"))}}),
        Entry(QStringLiteral("Reading list for the winter"), {.id = QStringLiteral("c9d0e1f2-books")})};
}

QCoro::Task<void> keepRunning() {
    co_await Scheduler::instance().sleep(100h);
}

// One task runs (it never ends while the screenshots are taken) and four wait behind it.
void fillQueue() {
    static bool done = false;
    if (std::exchange(done, true)) return;
    auto& queue = TaskQueueService::instance();
    queue.setModelWarmProbe([] { return true; });
    auto task = [](const char* id, const char* entry, TaskType type, std::optional<QString> title = {}) {
        return QueuedTask(QString::fromUtf8(id), QString::fromUtf8(entry), type, keepRunning,
                          {.title = title});
    };
    queue.enqueue(task("t1", "a1b2c3d4-lisbon", TaskType::tagGeneration));
    queue.enqueue(task("t2", "a1b2c3d4-lisbon", TaskType::linkContent));
    queue.enqueue(task("t3", "e5f6a7b8-photo", TaskType::ocr));
    queue.enqueue(
        task("t4", "c9d0e1f2-books", TaskType::imageDescription, QStringLiteral("Cover of the first book")));
    queue.enqueue(task("t5", "f3e2d1c0-elsewhere", TaskType::imageLabeling));
    queue.enqueue(QueuedTask(QStringLiteral("t6"), QueuedTask::kSyncEntryId, TaskType::sync, keepRunning));
}

QWidget* queueScreen() {
    return new TaskQueueScreen(TaskQueueService::instance(), [] { return queueNotes(); });
}

// The background of a screen behind a column of cards.
class Backdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Theme::instance().colors().background);
    }
};

// A card of each status-chip state, the held ones as the waiting card at the front of the queue.
QWidget* chipGallery() {
    auto* page = new Backdrop;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(280, 32, 280, 32);
    column->setSpacing(Theme::gap);
    const QDateTime now = Clock::instance().nowLocal();
    const QList<Entry> notes = queueNotes();
    const struct {
        TaskType type;
        TaskRunStatus status;
        bool running;
    } states[] = {
        {TaskType::tagGeneration, TaskRunStatus::loadingModel, true},
        {TaskType::imageDescription, TaskRunStatus::running, true},
        {TaskType::imageTitle, TaskRunStatus::waitingForeground, true},
        {TaskType::tagGeneration, TaskRunStatus::rateLimited, false},
        {TaskType::tagGeneration, TaskRunStatus::backgroundBlocked, false},
        {TaskType::transcription, TaskRunStatus::running, false},
    };
    int i = 0;
    for (const auto& s : states) {
        const QueuedTask task(QStringLiteral("chip%1").arg(i), notes[i % notes.size()].id(), s.type,
                              keepRunning);
        auto* card = new TaskCard(page);
        card->setTask(task, s.running, !s.running, taskNoteLine(task, notes));
        if (s.running || i < 5)
            card->setChip(statusChipLook(s.status, now.addSecs(-(i + 1) * 47), now.addSecs(95), now));
        card->setFixedHeight(TaskCard::cardHeight());
        column->addWidget(card);
        ++i;
    }
    column->addStretch(1);
    return page;
}

void addReviewNotes() {
    static bool done = false;
    if (std::exchange(done, true)) return;
    awaitTask(MarkdownStorageService::instance().initialize());
    Timestamp when = Timestamp::nowLocal().addSecs(-30 * 86400);
    auto add = [&](const QString& content, Entry::Fields fields) {
        when = when.addSecs(86400 + 3600);
        fields.createdAt = when;
        fields.updatedAt = when;
        awaitTask(DatabaseService::instance().insertEntry(Entry(content, std::move(fields))));
    };
    const QString harbour =
        fixturePicture(QStringLiteral("review-harbour.jpg"), QColor(0x1565C0), QColor(0x80DEEA));
    const QString field =
        fixturePicture(QStringLiteral("review-field.jpg"), QColor(0xF9A825), QColor(0x6D4C41));
    for (const bool trash : {true, false}) {
        const Entry::Fields place{.isDeleted = trash, .isArchived = !trash};
        auto at = [&](Entry::Fields f) {
            f.isDeleted = place.isDeleted;
            f.isArchived = place.isArchived;
            return f;
        };
        add(QStringLiteral("Old grocery list\nMilk, eggs, flour, the good butter"), at({}));
        add(QStringLiteral(
                "Harbour walk on Sunday morning, the boats coming in while the fog lifted over the "
                "water and the gulls argued over the nets."),
            at({.images = QList<ImageData>{ImageData::fromPath(harbour)}}));
        add(QString(), at({.tags = QStringList{"voice"},
                           .audioPath = MarkdownStorageService::instance().audioDir() + "/memo.m4a"}));
        add(QStringLiteral("Wheat field at harvest"),
            at({.images = QList<ImageData>{ImageData::fromPath(field)}}));
        add(QStringLiteral("Meeting notes — quarterly review\n- budget\n- hiring plan\n- the new office"),
            at({}));
        add(QStringLiteral("Broken picture"),
            at({.images = QList<ImageData>{ImageData::fromPath(
                    MarkdownStorageService::instance().imagesDir() + "/missing-but-listed.jpg")}}));
    }
    // A skill moved to the trash from the skills screen, newest of all.
    add(QStringLiteral(
            "# Translate To Spanish\n\n> Describe what this skill does.\n\nTranslate this note into "
            "Spanish.\n\n{{content}}"),
        {.tags = QStringList{"skill"}, .isDeleted = true, .isArchived = true});
    // A picture whose file is there but cannot be decoded shows the broken-image box.
    QFile broken(MarkdownStorageService::instance().imagesDir() + "/missing-but-listed.jpg");
    if (broken.open(QIODevice::WriteOnly)) broken.write("not a picture");
}

bool reviewSettled(QWidget* w) {
    auto* screen = static_cast<ReviewScreen*>(w);
    if (!screen->controllerBase()->isComplete()) return false;
    for (ReviewEntryCard* card : screen->cards())
        if (card->isPictureLoading()) return false;
    return true;
}

const ScreenshotRegistry::Registration queueEmpty(QStringLiteral("queue-empty"), queueScreen, {}, 60);
const ScreenshotRegistry::Registration queueRunning(
    QStringLiteral("queue"),
    [] {
        fillQueue();
        TaskQueueService::instance().resume();
        return queueScreen();
    },
    {}, 61);
const ScreenshotRegistry::Registration queuePaused(
    QStringLiteral("queue-paused"),
    [] {
        fillQueue();
        TaskQueueService::instance().pause();
        return queueScreen();
    },
    {}, 62);
const ScreenshotRegistry::Registration queueChips(QStringLiteral("queue-chips"), chipGallery, {}, 63);

const ScreenshotRegistry::Registration trashEmpty(
    QStringLiteral("trash-empty"), [] { return new TrashScreen(EntryProvider::instance()); }, reviewSettled,
    64);
const ScreenshotRegistry::Registration archiveEmpty(
    QStringLiteral("archive-empty"), [] { return new ArchiveScreen(EntryProvider::instance()); },
    reviewSettled, 65);
const ScreenshotRegistry::Registration trash(
    QStringLiteral("trash"),
    [] {
        addReviewNotes();
        return new TrashScreen(EntryProvider::instance());
    },
    reviewSettled, 120);
const ScreenshotRegistry::Registration archive(
    QStringLiteral("archive"),
    [] {
        addReviewNotes();
        return new ArchiveScreen(EntryProvider::instance());
    },
    reviewSettled, 121);

} // namespace
