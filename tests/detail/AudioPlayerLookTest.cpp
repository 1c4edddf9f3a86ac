// How the voice note's player is laid out under the app's style sheet.
#include "screens/detail/EntryDetailParts.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QImage>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

// The slider's thumb is drawn whole, and the slider runs along the middle of the play button.
TEST(AudioPlayerLook, TheThumbIsWholeAndTheSliderCentredOnPlay) {
    Theme::instance().installStyleSheet(*qApp);
    AudioPlayerSection player;
    player.resize(700, player.sizeHint().height());
    player.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
    player.setPlayable(true);
    player.setState(false, 30000, 60000);
    QSlider* slider = player.slider();
    auto* play = player.findChild<QWidget*>("audioPlayButton");
    ASSERT_NE(play, nullptr);

    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    const QRect thumb =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    // Down the thumb's middle, the thumb's colour runs the thumb's whole height: nothing cut off.
    const QImage shown = slider->grab().toImage();
    const QColor primary = Theme::instance().colors().primary;
    int tall = 0;
    for (int y = 0; y < shown.height(); ++y) {
        const QColor c = shown.pixelColor(thumb.center().x(), y);
        if (std::abs(c.red() - primary.red()) + std::abs(c.green() - primary.green()) +
                std::abs(c.blue() - primary.blue()) <
            60)
            ++tall;
    }
    EXPECT_GE(tall, 18) << "a slider " << slider->height() << " high";

    const int sliderMiddle = slider->mapTo(&player, slider->rect().center()).y();
    const int playMiddle = play->mapTo(&player, play->rect().center()).y();
    EXPECT_LE(std::abs(sliderMiddle - playMiddle), 1);
}
