#include "ui/Chip.h"
#include "KitPixels.h"
#include "ui/Theme.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {
struct Shown {
    QWidget window;
    Chip* chip;
    Shown() {
        Theme::instance().setDark(false, false);
        chip = new Chip(QStringLiteral("questionChip"), QStringLiteral("What did I plan?"), &window);
        chip->adjustSize();
        window.resize(400, 100);
        window.show();
    }
    QColor fillAt() {
        chip->adjustSize();
        return kit_pixels::at(kit_pixels::render(*chip), 4, chip->height() / 2);
    }
};
} // namespace

TEST(Chip, LooksFilledOutlinedAndSelected) {
    Shown s;
    const ColorScheme& c = Theme::instance().colors();
    EXPECT_EQ(s.fillAt(), c.surfaceContainerHigh);

    s.chip->setLook(Chip::Look::outlined);
    EXPECT_EQ(s.fillAt().alpha(), 0);
    const QImage outlined = kit_pixels::render(*s.chip);
    const QColor edge = kit_pixels::at(outlined, s.chip->width() / 2, 0);
    EXPECT_TRUE(kit_pixels::near(QColor(edge.rgb()), c.outline, 8)) << edge.name().toStdString();

    s.chip->setSelected(true);
    EXPECT_EQ(s.fillAt(), c.secondaryContainer);
}

TEST(Chip, HasTheChipHeightAndGrowsForItsIcon) {
    Shown s;
    const QSize plain = s.chip->sizeHint();
    EXPECT_EQ(plain.height(), Theme::chipHeight);
    s.chip->setLeadingIcon(QStringLiteral("near_me"));
    EXPECT_EQ(s.chip->sizeHint().width(), plain.width() + Theme::chipIconSize);
    s.chip->setLeadingIcon(QString());
    // A selected chip without its own icon shows a check mark in that place.
    s.chip->setSelected(true);
    EXPECT_EQ(s.chip->sizeHint().width(), plain.width() + Theme::chipIconSize);
}

TEST(Chip, ClickEmitsClickedAndTextNamesIt) {
    Shown s;
    EXPECT_EQ(s.window.findChild<Chip*>(QStringLiteral("questionChip")), s.chip);
    EXPECT_EQ(s.chip->accessibleName(), QStringLiteral("What did I plan?"));
    QSignalSpy clicked(s.chip, &Chip::clicked);
    QTest::mouseClick(s.chip, Qt::LeftButton);
    s.chip->setFocus();
    QTest::keyClick(s.chip, Qt::Key_Return);
    EXPECT_EQ(clicked.count(), 2);
    s.chip->setText(QStringLiteral("Nearby"));
    EXPECT_EQ(s.chip->accessibleName(), QStringLiteral("Nearby"));
    EXPECT_EQ(s.chip->text(), QStringLiteral("Nearby"));
}
