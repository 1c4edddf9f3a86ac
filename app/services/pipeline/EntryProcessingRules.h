#pragma once
// The pure rules of note processing that the executors share: the content snapshot hash, which
// model errors go back to the queue, hashtags, the tag and category merge and the error text the
// user sees.

#include <QString>
#include <QStringList>

namespace EntryProcessingRules {

// MD5 of the content's UTF-8 bytes as 32 lower-case hexadecimal digits.
QString computeContentHash(const QString& content);

// Errors the task queue retries or waits out instead of showing them: the model's rate-limit and
// quota errors, and "Background usage is blocked" in whatever letter case it arrives.
bool isRetryableAiError(const QString& error);

// Every "#word" of the text, the word in lower case, in order, repeats kept.
QStringList extractHashtags(const QString& text);

struct TagMerge {
    QStringList tags;
    QStringList categories;
};
// The note's tags, then the hashtags, then the new tags, each once in first-seen order; the
// note's categories then the new ones; "voice" for a note with audio and "photo", "image" for one
// with images, each added only when missing. The new tags and categories are the model's: each list
// is held to its bounds (OnDeviceAiService::boundedList) first.
TagMerge mergeTags(const QStringList& noteTags, const QStringList& hashtags, const QStringList& newTags,
                   const QStringList& noteCategories, const QStringList& newCategories, bool hasAudio,
                   bool hasImages);

// The text shown for a model error that is not retried.
QString userFacingAiError(const QString& error);

} // namespace EntryProcessingRules
