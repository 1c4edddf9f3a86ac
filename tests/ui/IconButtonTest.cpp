#include "ui/IconButton.h"
#include "KitPixels.h"
#include "ui/Theme.h"

#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {
struct Shown {
    QWidget window;
    IconButton* button;
    Shown() {
        Theme::instance().setDark(false, false);
        button = new IconButton(QStringLiteral("pinButton"), QStringLiteral("push_pin"),
                                QStringLiteral("Pin"), &window);
        window.resize(100, 100);
        window.show();
        button->setFocus();
    }
};
// A faint layer loses colour precision when un-premultiplied: its alpha is exact, its colour close.
bool layerOf(const QColor& pixel, const QColor& content, double opacity) {
    return qAbs(pixel.alpha() - qRound(255 * opacity)) <= 1 &&
           kit_pixels::near(QColor(pixel.rgb()), QColor(content.rgb()), 12);
}
} // namespace

TEST(IconButton, IsNamedForTestsAndAssistiveTechnology) {
    Shown s;
    EXPECT_EQ(s.window.findChild<IconButton*>(QStringLiteral("pinButton")), s.button);
    EXPECT_EQ(s.button->toolTip(), QStringLiteral("Pin"));
    EXPECT_EQ(s.button->accessibleName(), QStringLiteral("Pin"));
    EXPECT_EQ(s.button->size(), QSize(Theme::iconButtonSize, Theme::iconButtonSize));
    s.button->setTooltipText(QStringLiteral("Unpin"));
    EXPECT_EQ(s.button->toolTip(), QStringLiteral("Unpin"));
    EXPECT_EQ(s.button->accessibleName(), QStringLiteral("Unpin"));
}

TEST(IconButton, ClickAndKeysActivateIt) {
    Shown s;
    QSignalSpy clicked(s.button, &IconButton::clicked);
    QTest::mouseClick(s.button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        clicked.clear();
        QTest::keyClick(s.button, key);
        EXPECT_EQ(clicked.count(), 1) << "key " << key;
    }
    clicked.clear();
    QTest::keyClick(s.button, Qt::Key_A);
    EXPECT_EQ(clicked.count(), 0);
}

TEST(IconButton, DisabledIgnoresClicksAndKeys) {
    Shown s;
    s.button->setEnabled(false);
    QSignalSpy clicked(s.button, &IconButton::clicked);
    QTest::mouseClick(s.button, Qt::LeftButton);
    QTest::keyClick(s.button, Qt::Key_Return);
    EXPECT_EQ(clicked.count(), 0);
}

TEST(IconButton, HoverAndPressLayOverTheStateLayer) {
    Shown s;
    s.button->clearFocus();
    s.window.setFocus();
    // A point inside the circle and away from the icon.
    const QPoint probe(Theme::iconButtonSize / 2, 3);
    const QColor content = Theme::instance().colors().onSurfaceVariant;
    EXPECT_EQ(kit_pixels::at(kit_pixels::render(*s.button), probe.x(), probe.y()).alpha(), 0);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(s.button, &enter);
    const QColor hovered = kit_pixels::at(kit_pixels::render(*s.button), probe.x(), probe.y());
    EXPECT_TRUE(layerOf(hovered, content, Theme::hoverOpacity))
        << hovered.name(QColor::HexArgb).toStdString();

    s.button->setDown(true);
    const QColor pressed = kit_pixels::at(kit_pixels::render(*s.button), probe.x(), probe.y());
    EXPECT_TRUE(layerOf(pressed, content, Theme::pressedOpacity))
        << pressed.name(QColor::HexArgb).toStdString();
}

TEST(IconButton, DrawsItsIcon) {
    if (!Theme::instance().hasIconFont()) GTEST_SKIP() << "Material Icons font not installed";
    Shown s;
    const QImage image = kit_pixels::render(*s.button);
    int ink = 0;
    for (int y = 8; y < 32; ++y)
        for (int x = 8; x < 32; ++x)
            ink += kit_pixels::at(image, x, y).alpha() > 128;
    EXPECT_GT(ink, 40);
}
