/*
 * Times the detail screen of one long note, from its construction to its first full render at 1280
 * x 800. detailNote builds the fixture once, before timing. It initializes the store, saves three
 * 1600 x 1200 JPEGs into its images folder and inserts ten related entries. It then inserts a note
 * that has 20,000 characters of Markdown, the pictures and links to those entries by id. Each
 * iteration creates a hidden screen, turns the event loop until the controller reports the note
 * view, renders it and records the wall time by hand. Deleting the screen and the event turn after
 * it fall outside that time.
 */
#include "BenchAwait.h"
#include "screens/detail/EntryDetailController.h"
#include "screens/detail/EntryDetailScreen.h"
#include "services/store/DatabaseService.h"
#include "services/store/MarkdownStorageService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <benchmark/benchmark.h>

namespace {

// 20,000 characters of Markdown of every kind the body draws: headings, paragraphs, lists, quotes,
// code and links.
QString longMarkdown() {
    QString text;
    // Whole sections are appended until the text reaches 20,000 characters, so it usually
    // overshoots.
    for (int section = 1; text.size() < 20000; ++section) {
        text += QStringLiteral("## Section %1\n\n").arg(section);
        text +=
            QStringLiteral("A paragraph with **bold**, *italic*, `inline code` and a "
                           "[link](https://example.com/%1) that runs on for a while so that it wraps "
                           "over more than one line of the page.\nA second line kept as it was written.\n\n")
                .arg(section);
        text += QStringLiteral("- first point\n- second point with more words\n- third point\n\n");
        text += QStringLiteral("> A quotation that someone said once.\n\n");
        text += QStringLiteral("```\nlet x = %1;\nprint(x * 2);\n```\n\n").arg(section);
    }
    // Cutting at exactly 20,000 characters can end the text partway through a section, for example
    // inside a code fence.
    return text.left(20000);
}

Entry detailNote() {
    auto& store = MarkdownStorageService::instance();
    // The store must be initialized before imagesDir() gives the folder the pictures are saved
    // into.
    awaitTask(store.initialize());
    QList<ImageData> images;
    for (int i = 0; i < 3; ++i) {
        QImage picture(1600, 1200, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 100, 120, 200));
        const QString path = store.imagesDir() + QStringLiteral("/bench-%1.jpg").arg(i);
        picture.save(path, "JPG", 85);
        images << ImageData::fromPath(path);
    }
    QList<LinkData> links;
    for (int i = 0; i < 10; ++i) {
        Entry other(QStringLiteral("related note %1").arg(i));
        // Each related entry is inserted before its id is used in a link, so all ten links point
        // at stored notes.
        awaitTask(DatabaseService::instance().insertEntry(other));
        links << LinkData(QStringLiteral("lorelight://entry/") + other.id(),
                          {.title = QStringLiteral("Related note number %1").arg(i)});
    }
    Entry note(longMarkdown(),
               {.categories = QStringList{"Work", "Reading"}, .images = images, .links = links});
    awaitTask(DatabaseService::instance().insertEntry(note));
    return note;
}

} // namespace

// From making the detail screen of a long note (three pictures, ten related notes) to its first full
// paint at 1280 x 800. The pictures are decoded off the UI thread and may arrive later.
static void BM_DetailScreenFirstPaint(benchmark::State& state) {
    const Entry note = detailNote();
    QImage target(1280, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto* screen = new EntryDetailScreen(note.id());
        screen->setAttribute(Qt::WA_DontShowOnScreen);
        screen->resize(1280, 800);
        screen->show();
        // This loop has no time limit: it turns until the controller reaches the note view.
        while (screen->controller().view() != EntryDetailController::View::note)
            QCoreApplication::processEvents();
        screen->render(&target);
        // This elapsed time is what the benchmark reports, because it is registered with
        // UseManualTime.
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        benchmark::DoNotOptimize(target.constBits());
        delete screen;
        // This turn of the loop lets deferred work from the deleted screen run before the next
        // iteration's clock starts.
        QCoreApplication::processEvents();
    }
}
// This gives 20 timed iterations in each of 5 repetitions, and only the aggregates across
// repetitions are reported.
BENCHMARK(BM_DetailScreenFirstPaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
