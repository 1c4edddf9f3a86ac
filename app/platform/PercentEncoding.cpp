#include "PercentEncoding.h"

#include <QUrl>

QByteArray PercentEncoding::encodePairs(const QList<QPair<QString, QString>>& pairs) {
    QByteArray out;
    for (const auto& [k, v] : pairs) {
        if (!out.isEmpty()) out += '&';
        out += QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
    }
    return out;
}

QString PercentEncoding::encodeSegment(const QString& segment) {
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}
