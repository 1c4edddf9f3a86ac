#include "EntryProcessingRules.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace EntryProcessingRules {

QString computeContentHash(const QString& content) {
    return QString::fromLatin1(QCryptographicHash::hash(content.toUtf8(), QCryptographicHash::Md5).toHex());
}

bool isRetryableAiError(const QString& error) {
    return error.contains(QLatin1String("ErrorCode 9")) || error.contains(QLatin1String("quota")) ||
           error.contains(QLatin1String("rate limit")) || error.contains(QLatin1String("RATE_LIMIT")) ||
           error.contains(QLatin1String("background"), Qt::CaseInsensitive);
}

QStringList extractHashtags(const QString& text) {
    // ASCII word characters, as the hashtags written into notes have always been read.
    static const QRegularExpression hashtag(QStringLiteral("#(\\w+)"));
    QStringList out;
    auto it = hashtag.globalMatch(text);
    while (it.hasNext())
        out << it.next().captured(1).toLower();
    return out;
}

TagMerge mergeTags(const QStringList& noteTags, const QStringList& hashtags, const QStringList& newTags,
                   const QStringList& noteCategories, const QStringList& newCategories, bool hasAudio,
                   bool hasImages) {
    auto addAll = [](QStringList& into, const QStringList& from) {
        for (const QString& v : from)
            if (!into.contains(v)) into << v;
    };
    TagMerge merged;
    addAll(merged.tags, noteTags);
    addAll(merged.tags, hashtags);
    addAll(merged.tags, newTags);
    addAll(merged.categories, noteCategories);
    addAll(merged.categories, newCategories);
    if (hasAudio) addAll(merged.tags, {QStringLiteral("voice")});
    if (hasImages) addAll(merged.tags, {QStringLiteral("photo"), QStringLiteral("image")});
    return merged;
}

QString userFacingAiError(const QString& error) {
    if (error.contains(QLatin1String("NOT_AVAILABLE")) || error.contains(QLatin1String("not found")))
        return QStringLiteral("On-device AI not ready.");
    return error;
}

} // namespace EntryProcessingRules
