#include "KitPixels.h"
#include "ui/CardFrame.h"
#include "ui/Theme.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {
QImage card(const ColorScheme& colors, CardFrame::State state = CardFrame::State::normal,
            bool selected = false) {
    return kit_pixels::paint(QSize(120, 80), [&](QPainter& p) {
        CardFrame::paint(p, QRectF(0, 0, 120, 80), colors, state, selected);
    });
}
} // namespace

TEST(CardFrame, FillBorderAndRoundCorners) {
    for (const ColorScheme* colors : {&Theme::lightScheme(), &Theme::darkScheme()}) {
        const QImage image = card(*colors);
        EXPECT_EQ(kit_pixels::at(image, 60, 40), colors->card);
        // The border is 1 px inside the edge, drawn over the card's own fill.
        const QColor edge = kit_pixels::at(image, 60, 0);
        const QColor expected =
            kit_pixels::over(colors->card, colors->cardBorder, colors->cardBorder.alphaF());
        EXPECT_TRUE(kit_pixels::near(edge, expected, 3))
            << edge.name(QColor::HexArgb).toStdString() << " vs " << expected.name().toStdString();
        EXPECT_EQ(kit_pixels::at(image, 60, 1), colors->card);
        // Radius 16: the corner pixel stays empty, no shadow around.
        EXPECT_EQ(kit_pixels::at(image, 1, 1).alpha(), 0);
        EXPECT_EQ(kit_pixels::at(image, 16, 16), colors->card);
    }
}

TEST(CardFrame, HoverPressAndSelectedOverlays) {
    const ColorScheme& c = Theme::lightScheme();
    struct Case {
        CardFrame::State state;
        bool selected;
        QColor layer;
        double opacity;
    };
    const Case cases[] = {
        {CardFrame::State::normal, false, c.onSurface, 0},
        {CardFrame::State::hovered, false, c.onSurface, Theme::hoverOpacity},
        {CardFrame::State::pressed, false, c.onSurface, Theme::pressedOpacity},
        {CardFrame::State::normal, true, c.primary, Theme::pressedOpacity},
    };
    for (const Case& k : cases) {
        const QColor centre = kit_pixels::at(card(c, k.state, k.selected), 60, 40);
        EXPECT_TRUE(kit_pixels::near(centre, kit_pixels::over(c.card, k.layer, k.opacity)))
            << int(k.state) << " " << k.selected << " " << centre.name().toStdString();
    }
    // The selected card's 2 px border is primary.
    const QImage selected = card(c, CardFrame::State::normal, true);
    EXPECT_TRUE(kit_pixels::near(kit_pixels::at(selected, 60, 1), c.primary, 3));
}

TEST(Card, PressableCardClicksAndShowsItsState) {
    Theme::instance().setDark(false, false);
    QWidget window;
    auto* item = new Card(&window);
    item->setObjectName(QStringLiteral("noteCard"));
    item->setAccessibleName(QStringLiteral("Note"));
    item->setGeometry(0, 0, 200, 100);
    window.resize(300, 200);
    window.show();
    QSignalSpy clicked(item, &Card::clicked);

    QTest::mouseClick(item, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0) << "a plain card is not pressable";

    item->setPressable(true);
    QTest::mousePress(item, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(item->state(), CardFrame::State::pressed);
    QTest::mouseRelease(item, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(clicked.count(), 1);
    item->setFocus();
    QTest::keyClick(item, Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 2);
    // Released outside the card: no click.
    QTest::mousePress(item, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseRelease(item, Qt::LeftButton, {}, QPoint(250, 150));
    EXPECT_EQ(clicked.count(), 2);
}
