#include "screens/home/EntryCard.h"

#include "RunTask.h"
#include "SampleCardEntries.h"
#include "TestEnvironment.h"
#include "ui/Theme.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Every sample note as a card, a few selected or with work pending, drawn one under the other.
QImage renderColumn(int width, qreal scale) {
    const QList<Entry> entries = sampleCardEntries(TestEnvironment::home() + QStringLiteral("/pictures"), 12);
    std::vector<std::unique_ptr<EntryCard>> cards;
    for (int i = 0; i < entries.size(); ++i) {
        auto card = std::make_unique<EntryCard>();
        card->setEntry(entries[i]);
        if (i % 4 == 2) card->setPending({.transcription = true});
        if (i % 5 == 4) card->setPending({.tags = true});
        if (i == 6) {
            card->setSelectionMode(true);
            card->setSelected(true);
        }
        card->resize(width, card->heightForWidth(width));
        card->setAttribute(Qt::WA_DontShowOnScreen);
        card->show(); // as in the list, which asks for the pictures
        cards.push_back(std::move(card));
    }
    EXPECT_TRUE(pumpUntil(
        [&] {
            for (const auto& c : cards)
                if (c->pictureState() == EntryCard::Picture::loading) return false;
            return true;
        },
        10s));
    const int gap = Theme::gap;
    int height = gap;
    for (const auto& c : cards)
        height += c->height() + gap;
    QImage image(QSize(width + 2 * gap, height) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Theme::instance().colors().background);
    QPainter p(&image);
    int y = gap;
    for (const auto& c : cards) {
        c->render(&p, QPoint(gap, y), QRegion(), QWidget::DrawChildren);
        y += c->height() + gap;
    }
    return image;
}

} // namespace

// Draws the cards in both modes; with LORELIGHT_CARD_PNG set to a folder, writes them there to be
// looked at.
TEST(EntryCardRender, SampleCardsInLightAndDark) {
    const QString out = qEnvironmentVariable("LORELIGHT_CARD_PNG");
    for (bool dark : {false, true}) {
        Theme::instance().setDark(dark, false);
        const qreal scale = out.isEmpty() ? 1 : 2; // twice as sharp for looking closely
        const QImage image = renderColumn(400, scale);
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(image.height(), 12 * 60);
        if (!out.isEmpty()) {
            QDir().mkpath(out);
            const QString name = dark ? QStringLiteral("cards-dark") : QStringLiteral("cards-light");
            // In three parts, each small enough to look at whole.
            const int part = image.height() / 3;
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(image.copy(0, i * part, image.width(), part)
                                .save(out + QStringLiteral("/%1-%2.png").arg(name).arg(i + 1)));
        }
    }
    Theme::instance().setDark(false, false);
}
