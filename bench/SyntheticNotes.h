#pragma once
// A synthetic note corpus for the store benchmarks: notes of 0.5–4 KB with tags, categories and,
// for some, links and images. Deterministic, so runs compare.

#include "models/Entry.h"

#include <QRandomGenerator>
#include <QStringList>

namespace SyntheticNotes {
inline const QStringList& words() {
    static const QStringList w =
        QStringLiteral("meeting project garden recipe travel idea budget review draft music book "
                       "family weekend coffee research design market health running photo letter "
                       "planning river mountain city train invoice lecture kitchen window evening")
            .split(u' ');
    return w;
}

inline Entry note(int i) {
    QRandomGenerator rng(quint32(i) * 2654435761u + 17u);
    const QStringList& w = words();
    const int targetBytes = 500 + int(rng.bounded(3500));
    QString content = QStringLiteral("Note %1 about %2 and %3\n\n")
                          .arg(i)
                          .arg(w[rng.bounded(w.size())], w[rng.bounded(w.size())]);
    while (content.size() < targetBytes) {
        for (int k = 0; k < 12; ++k)
            content += w[rng.bounded(w.size())] + u' ';
        content += rng.bounded(5) == 0 ? QStringLiteral("\n- [ ] follow up\n") : QStringLiteral(".\n");
    }
    QStringList tags, categories;
    for (int k = 0, n = 1 + int(rng.bounded(4)); k < n; ++k)
        tags << w[rng.bounded(w.size())];
    categories << w[rng.bounded(w.size())];
    QList<LinkData> links;
    if (i % 3 == 0)
        links << LinkData(QStringLiteral("https://example.com/page/%1").arg(i),
                          {.title = QStringLiteral("Page %1").arg(i),
                           .content = QStringLiteral("Fetched text of page %1").arg(i)});
    QList<ImageData> images;
    if (i % 4 == 0)
        images << ImageData(QStringLiteral("img_%1.jpg").arg(i),
                            {.text = QStringLiteral("text seen in image %1").arg(i),
                             .labels = QStringList{QStringLiteral("label")}});
    const qint64 base = 1704067200000000LL; // 2024-01-01 UTC
    const Timestamp created = Timestamp::fromEpochMicros(base + qint64(i) * 3600 * 1000000LL, false);
    return Entry(content, {.id = QStringLiteral("bench-%1").arg(i),
                           .createdAt = created,
                           .updatedAt = created,
                           .tags = tags,
                           .categories = categories,
                           .images = images,
                           .links = links});
}
} // namespace SyntheticNotes
