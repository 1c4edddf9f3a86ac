#include "ui/ImageViewer.h"
#include "support/RunTask.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// A 400 x 300 picture in four coloured quarters, so that what shows under a point says which part
// of the picture it is.
QString quarters(const QTemporaryDir& dir, const QString& name) {
    QImage picture(400, 300, QImage::Format_RGB32);
    QPainter p(&picture);
    p.fillRect(0, 0, 200, 150, Qt::red);
    p.fillRect(200, 0, 200, 150, Qt::green);
    p.fillRect(0, 150, 200, 150, Qt::blue);
    p.fillRect(200, 150, 200, 150, Qt::yellow);
    p.end();
    const QString path = dir.filePath(name);
    picture.save(path, "PNG");
    return path;
}

// Points are given in the pictures' area, below the app bar.
QColor shownAt(ImageViewer& viewer, QPoint at) {
    return viewer.grab().toImage().pixelColor(at + QPoint(0, ImageViewer::kBarHeight));
}

QPoint inArea(QPoint at) {
    return at + QPoint(0, ImageViewer::kBarHeight);
}

void wheel(ImageViewer& viewer, QPointF at, int steps) {
    for (int i = 0; i < std::abs(steps); ++i) {
        QWheelEvent event(at + QPointF(0, ImageViewer::kBarHeight),
                          viewer.mapToGlobal(at + QPointF(0, ImageViewer::kBarHeight)), {},
                          {0, steps > 0 ? 120 : -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(&viewer, &event);
    }
}

struct Viewer {
    QTemporaryDir dir;
    ImageViewer viewer{{quarters(dir, "a.png"), quarters(dir, "b.png"), quarters(dir, "c.png")}, 1};
    Viewer() {
        // The area below the app bar has the picture's proportions: unzoomed, the picture fills it
        // edge to edge.
        viewer.resize(800, 600 + ImageViewer::kBarHeight);
        viewer.show();
        EXPECT_TRUE(pumpUntil([&] { return viewer.hasPicture(); }));
    }
};

} // namespace

TEST(ImageViewer, TheWheelZoomsAroundThePointerAndADragPansNoFurtherThanTheEdges) {
    Viewer v;
    ImageViewer& viewer = v.viewer;
    // Just inside the red quarter, near the middle: the red-green border runs 10 px to its right.
    const QPoint pointer(390, 200);
    EXPECT_EQ(shownAt(viewer, pointer), QColor(Qt::red));
    wheel(viewer, pointer, 3);
    EXPECT_NEAR(viewer.zoom(), 1.25 * 1.25 * 1.25, 1e-9);
    // The point under the pointer stays; the border, 10 px away before, is now about 20 px away.
    EXPECT_EQ(shownAt(viewer, pointer), QColor(Qt::red));
    EXPECT_EQ(shownAt(viewer, pointer + QPoint(15, 0)), QColor(Qt::red));
    EXPECT_EQ(shownAt(viewer, pointer + QPoint(25, 0)), QColor(Qt::green));

    // Dragged far up and to the left, the picture moves until its bottom-right corner meets the
    // window's, and no further: no black shows past it.
    EXPECT_EQ(shownAt(viewer, QPoint(60, 300)), QColor(Qt::red));
    QTest::mousePress(&viewer, Qt::LeftButton, {}, inArea(QPoint(700, 500)));
    for (int d = 40; d <= 2000; d += 40)
        QTest::mouseMove(&viewer, inArea(QPoint(700 - d, 500 - d)), 0);
    QTest::mouseRelease(&viewer, Qt::LeftButton, {}, inArea(QPoint(-1300, -1500)));
    EXPECT_EQ(shownAt(viewer, QPoint(60, 300)), QColor(Qt::yellow));
    EXPECT_EQ(shownAt(viewer, QPoint(799, 599)), QColor(Qt::yellow));
    EXPECT_EQ(viewer.currentIndex(), 1) << "a drag of a zoomed picture pans; it does not turn the page";

    // Zoomed out as far as it goes, the picture fits the window again and sits in the middle.
    wheel(viewer, pointer, -10);
    EXPECT_EQ(viewer.zoom(), 1.0);
    EXPECT_EQ(shownAt(viewer, QPoint(5, 200)), QColor(Qt::red));
    EXPECT_EQ(shownAt(viewer, QPoint(797, 597)), QColor(Qt::yellow));

    wheel(viewer, pointer, 40);
    EXPECT_EQ(viewer.zoom(), 8.0);
    QTest::mouseDClick(&viewer, Qt::LeftButton, {}, inArea(pointer));
    EXPECT_EQ(viewer.zoom(), 1.0);
    EXPECT_EQ(shownAt(viewer, QPoint(797, 597)), QColor(Qt::yellow));
}

TEST(ImageViewer, UnzoomedDragsAndArrowKeysTurnThePageWithinTheList) {
    Viewer v;
    ImageViewer& viewer = v.viewer;
    struct Step {
        const char* what;
        std::function<void()> act;
        int index;
    };
    const auto drag = [&](int dx) {
        QTest::mousePress(&viewer, Qt::LeftButton, {}, inArea(QPoint(400, 300)));
        QTest::mouseMove(&viewer, inArea(QPoint(400 + dx, 300)), 0);
        QTest::mouseRelease(&viewer, Qt::LeftButton, {}, inArea(QPoint(400 + dx, 300)));
    };
    const Step steps[] = {
        {"a short drag stays", [&] { drag(-60); }, 1},
        {"a drag to the left goes on", [&] { drag(-120); }, 2},
        {"not past the last", [&] { QTest::keyClick(&viewer, Qt::Key_Right); }, 2},
        {"a drag to the right goes back", [&] { drag(120); }, 1},
        {"the left arrow goes back", [&] { QTest::keyClick(&viewer, Qt::Key_Left); }, 0},
        {"not before the first", [&] { drag(120); }, 0},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(viewer.currentIndex(), step.index) << step.what;
        EXPECT_EQ(viewer.zoom(), 1.0) << step.what;
    }
}

// The back arrow stands in the black app bar above the pictures, never on one: zoomed in as far as
// it goes and panned to the top-left corner, the picture still ends below the bar.
TEST(ImageViewer, TheBackArrowStandsInABlackBarAboveThePicture) {
    Viewer v;
    ImageViewer& viewer = v.viewer;
    auto* back = viewer.findChild<QWidget*>("viewerBackButton");
    ASSERT_NE(back, nullptr);
    const QRect arrow = back->geometry();
    EXPECT_LE(arrow.bottom(), ImageViewer::kBarHeight);
    wheel(viewer, QPointF(10, 10), 40);
    QTest::mousePress(&viewer, Qt::LeftButton, {}, inArea(QPoint(100, 100)));
    for (int d = 40; d <= 2000; d += 40)
        QTest::mouseMove(&viewer, inArea(QPoint(100 + d, 100 + d)), 0);
    QTest::mouseRelease(&viewer, Qt::LeftButton, {}, inArea(QPoint(2100, 2100)));
    const QImage shown = viewer.grab().toImage();
    EXPECT_EQ(shown.pixelColor(QPoint(arrow.right() + 8, arrow.center().y())), QColor(Qt::black));
    EXPECT_EQ(shown.pixelColor(QPoint(400, ImageViewer::kBarHeight - 1)), QColor(Qt::black));
    EXPECT_EQ(shown.pixelColor(QPoint(2, ImageViewer::kBarHeight + 1)), QColor(Qt::red));
}

// A picture far larger than the screen shows, decoded at a reduced size; one that cannot be decoded
// shows the broken-picture sign instead of an empty black page.
TEST(ImageViewer, AHugePictureShowsAndABrokenOneShowsItsSign) {
    QTemporaryDir dir;
    QFile packed(QStringLiteral(LORELIGHT_FIXTURES "/pictures/12000x12000.png.qz"));
    ASSERT_TRUE(packed.open(QIODevice::ReadOnly));
    const QString huge = dir.filePath("huge.png");
    const QString broken = dir.filePath("broken.png");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(qUncompress(packed.readAll()));
        QFile g(broken);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        g.write("\x89PNG\r\n\x1a\n but nothing of a picture after it");
    }
    ImageViewer viewer({huge, broken}, 0);
    viewer.resize(800, 600 + ImageViewer::kBarHeight);
    viewer.show();
    ASSERT_TRUE(
        pumpUntil([&] { return viewer.hasPicture() || viewer.isBroken(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(viewer.hasPicture());
    EXPECT_FALSE(viewer.isBroken());
    QTest::keyClick(&viewer, Qt::Key_Right);
    ASSERT_TRUE(pumpUntil([&] { return viewer.hasPicture() || viewer.isBroken(); }));
    EXPECT_TRUE(viewer.isBroken());
    EXPECT_FALSE(viewer.hasPicture());
}
