#include "EntryProcessingRules.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>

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
    // A set beside each list: a note's own lists may be long, and this runs on the UI thread.
    QSet<QString> seenTags, seenCategories;
    const auto addAll = [](QStringList& into, QSet<QString>& seen, const QStringList& from) {
        for (const QString& v : from) {
            if (seen.contains(v)) continue;
            seen.insert(v);
            into << v;
        }
    };
    TagMerge merged;
    addAll(merged.tags, seenTags, noteTags);
    addAll(merged.tags, seenTags, hashtags);
    addAll(merged.tags, seenTags, newTags);
    addAll(merged.categories, seenCategories, noteCategories);
    addAll(merged.categories, seenCategories, newCategories);
    if (hasAudio) addAll(merged.tags, seenTags, {QStringLiteral("voice")});
    if (hasImages) addAll(merged.tags, seenTags, {QStringLiteral("photo"), QStringLiteral("image")});
    return merged;
}

QString userFacingAiError(const QString& error) {
    if (error.contains(QLatin1String("NOT_AVAILABLE")) || error.contains(QLatin1String("not found")))
        return QStringLiteral("On-device AI not ready.");
    return error;
}

} // namespace EntryProcessingRules
