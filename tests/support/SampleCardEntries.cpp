#include "SampleCardEntries.h"

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace {

// A landscape and a portrait picture with a gradient, so cropping shows.
QString writePicture(const QString& dir, const QString& name, QSize size, QColor from, QColor to) {
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    if (QFileInfo::exists(path)) return path;
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(image.rect(), g);
    p.end();
    image.save(path);
    return path;
}

Timestamp daysAgo(int days) {
    return Timestamp::fromEpochMicros(Timestamp::nowLocal().toEpochMicros() - qint64(days) * 86'400'000'000LL,
                                      false);
}

} // namespace

QList<Entry> sampleCardEntries(const QString& pictureDir, int count) {
    const QString wide = writePicture(pictureDir, QStringLiteral("2026-06-14-09-30-harbour.jpg"),
                                      {1600, 1200}, QColor(0x1E88E5), QColor(0xFFB74D));
    const QString tall = writePicture(pictureDir, QStringLiteral("2026-06-14-09-31-tower.png"), {900, 1600},
                                      QColor(0x43A047), QColor(0x263238));
    const QString audio = pictureDir + QStringLiteral("/2026-06-14-10-00-memo.m4a");
    auto images = [](const QString& path) { return QList<ImageData>{ImageData::fromPath(path)}; };

    const QList<std::function<Entry(int)>> kinds = {
        [&](int d) {
            return Entry(QStringLiteral("# Weekly planning\nReview the **roadmap** with the team and "
                                        "agree on [the next milestones](https://example.com/plan). "
                                        "Book the room for Thursday."),
                         {.updatedAt = daysAgo(d)});
        },
        [&](int d) {
            return Entry(
                QStringLiteral("- [ ] Buy milk\n- [x] Call the plumber about the leaking kitchen tap "
                               "before the weekend\n- [ ] Water the plants"),
                {.updatedAt = daysAgo(d), .isPinned = true});
        },
        [&](int d) {
            return Entry(QStringLiteral("Remember to send the slides after the meeting"),
                         {.updatedAt = daysAgo(d), .audioPath = audio});
        },
        [&](int d) {
            return Entry(QStringLiteral("Harbour at dusk\nThe boats came in just as the lights went on."),
                         {.updatedAt = daysAgo(d), .images = images(wide)});
        },
        [&](int d) { return Entry(QString(), {.updatedAt = daysAgo(d), .images = images(tall)}); },
        [&](int d) {
            return Entry(QStringLiteral("A very long title that goes on and on so that it needs two lines "
                                        "and then still more words that will not fit\nwith a body that is "
                                        "also long enough to fill three lines of the preview at the width "
                                        "of a card on the home screen, and then some more text so that the "
                                        "ellipsis shows at the end of the third line of the preview."),
                         {.updatedAt = daysAgo(d)});
        },
        [&](int d) {
            return Entry(QStringLiteral("Idea: a reading list https://example.com/books"),
                         {.updatedAt = daysAgo(d), .isPinned = true});
        },
        [&](int d) { return Entry(QString(), {.updatedAt = daysAgo(d), .audioPath = audio}); },
        [&](int d) {
            return Entry(QStringLiteral("Trip\n- [x] Passport\n- [x] Tickets\n- [ ] Charger"),
                         {.updatedAt = daysAgo(d), .images = images(wide)});
        },
        [&](int d) { return Entry(QString(), {.updatedAt = daysAgo(d)}); },
        [&](int d) {
            return Entry(QStringLiteral("Street music\nRecorded by the fountain"),
                         {.updatedAt = daysAgo(d), .images = images(tall), .audioPath = audio});
        },
        [&](int d) {
            return Entry(
                QStringLiteral("Lost picture"),
                {.updatedAt = daysAgo(d), .images = images(pictureDir + QStringLiteral("/gone.jpg"))});
        },
    };
    QList<Entry> out;
    const int days[] = {0, 1, 3, 20, 400};
    for (int i = 0; i < count; ++i)
        out << kinds[i % kinds.size()](days[i % std::size(days)]);
    return out;
}
