/*
 * Measures building, laying out and painting one page of 30 home-list cards at 600 px wide into an
 * offscreen image. warmPictures first builds a card for each sample entry, shows it without
 * putting it on screen, and turns the event loop until no card's picture is still loading. Only
 * then does the timed loop run. Each iteration builds fresh cards and renders every card into one
 * shared target.
 */
#include "SampleCardEntries.h"
#include "screens/home/EntryCard.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Loads the sample pictures once at the bench's width, as a list that has shown its cards before
// has them cached.
void warmPictures(const QList<Entry>& entries, int width) {
    // The cards stay alive in this vector until the function returns, so none is destroyed while
    // its picture is still loading.
    std::vector<std::unique_ptr<EntryCard>> cards;
    for (const Entry& e : entries) {
        cards.push_back(std::make_unique<EntryCard>());
        cards.back()->setEntry(e);
        cards.back()->resize(width, cards.back()->heightForWidth(width));
        cards.back()->setAttribute(Qt::WA_DontShowOnScreen);
        cards.back()->show();
    }
    QElapsedTimer waited;
    waited.start();
    auto loading = [&] {
        for (const auto& c : cards)
            if (c->pictureState() == EntryCard::Picture::loading) return true;
        return false;
    };
    // The wait ends when no card is loading or after 10,000 ms, whichever comes first, so a
    // picture stuck in loading cannot hang the bench.
    while (loading() && waited.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

// One page of the home list: 30 cards of every kind built, laid out at 600 px and painted.
static void BM_BuildAndPaint30Cards(benchmark::State& state) {
    QTemporaryDir pictures;
    const QList<Entry> entries = sampleCardEntries(pictures.path(), 30);
    constexpr int width = 600;
    warmPictures(entries, width);
    QImage target(width, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        std::vector<std::unique_ptr<EntryCard>> cards;
        cards.reserve(entries.size());
        for (int i = 0; i < entries.size(); ++i) {
            auto card = std::make_unique<EntryCard>();
            card->setEntry(entries[i]);
            // Cards at i = 3, 10, 17 and 24 get pending tags, so 4 of the 30 paint that state too.
            if (i % 7 == 3) card->setPending({.tags = true});
            card->resize(width, card->heightForWidth(width));
            // Every card renders at the same origin of the one 600 x 800 target, each over the
            // last.
            card->render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
            // The cards are freed when the iteration's scope ends, so their destruction is timed
            // as well.
            cards.push_back(std::move(card));
        }
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_BuildAndPaint30Cards)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
