#include "ui/FlowLayout.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {
struct Flow {
    QWidget host;
    FlowLayout* layout = new FlowLayout(&host, 8, 8);
    QList<QWidget*> items;
    explicit Flow(int count) {
        for (int i = 0; i < count; ++i) {
            auto* w = new QWidget(&host);
            w->setFixedSize(60, 20);
            layout->addWidget(w);
            items.append(w);
        }
    }
};
} // namespace

TEST(FlowLayout, HeightFollowsTheWidth) {
    struct Case {
        int width;
        int height;
    };
    // Five 60x20 items with 8 px gaps: three fit in 196 px.
    const Case cases[] = {{400, 20}, {332, 20}, {331, 48},  {200, 48}, {196, 48},
                          {195, 76}, {128, 76}, {127, 132}, {50, 132}};
    Flow flow(5);
    for (const Case& c : cases)
        EXPECT_EQ(flow.layout->heightForWidth(c.width), c.height) << "width " << c.width;
    EXPECT_TRUE(flow.layout->hasHeightForWidth());
}

TEST(FlowLayout, PlacesItemsLeftToRightAndWraps) {
    Flow flow(5);
    flow.layout->setGeometry(QRect(0, 0, 200, 48));
    const QList<QPoint> expected = {{0, 0}, {68, 0}, {136, 0}, {0, 28}, {68, 28}};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(flow.items[i]->geometry().topLeft(), expected[i]) << "item " << i;
}

TEST(FlowLayout, SkipsHiddenItemsAndHonoursMargins) {
    Flow flow(3);
    flow.layout->setContentsMargins(10, 5, 10, 5);
    flow.items[1]->hide();
    flow.host.show();
    EXPECT_EQ(flow.layout->heightForWidth(148), 30);
    flow.layout->setGeometry(QRect(0, 0, 148, 30));
    EXPECT_EQ(flow.items[0]->geometry().topLeft(), QPoint(10, 5));
    EXPECT_EQ(flow.items[2]->geometry().topLeft(), QPoint(78, 5));
    EXPECT_EQ(flow.layout->heightForWidth(100), 58);
}

TEST(FlowLayout, EmptyHasNoHeight) {
    Flow flow(0);
    EXPECT_EQ(flow.layout->heightForWidth(300), 0);
    EXPECT_EQ(flow.layout->sizeHint(), QSize(0, 0));
}
