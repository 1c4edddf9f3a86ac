/*
 * Implements the image value. The constructor and fromPath build it, copyWith overwrites only
 * text, labels and description, and thumbnailNameFor derives the thumbnail's file name from an
 * image path or name.
 */
#include "ImageData.h"

ImageData::ImageData(QString filename, Fields fields)
    : m_filename(std::move(filename))
    , m_path(std::move(fields.path))
    , m_text(std::move(fields.text))
    , m_labels(fields.labels.value_or(QStringList{}))
    , m_description(std::move(fields.description)) {}

ImageData ImageData::fromPath(const QString& path) {
    // For example, "/a/b/cat.png" gives the file name "cat.png" and keeps the whole string as the
    // path; a string without a slash becomes both.
    return ImageData(path.mid(path.lastIndexOf(u'/') + 1), {.path = path});
}

QString ImageData::thumbnailNameFor(const QString& imagePathOrName) {
    QString name = imagePathOrName.mid(imagePathOrName.lastIndexOf(u'/') + 1);
    // Only the last dot is cut. "photo.tar.gz" gives "photo.tar_400.jpg", and a name with no dot
    // is kept whole, so "scan" gives "scan_400.jpg".
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0) name.truncate(dot);
    return name + QStringLiteral("_%1.jpg").arg(kThumbnailSize);
}

ImageData ImageData::copyWith(const Changes& c) const {
    ImageData copy = *this;
    if (c.text) copy.m_text = c.text;
    if (c.labels) copy.m_labels = *c.labels;
    if (c.description) copy.m_description = c.description;
    return copy;
}

QString ImageData::toString() const {
    return QStringLiteral("ImageData(filename: ") + m_filename + QStringLiteral(", text: ") +
           QString::number(m_text ? m_text->size() : 0) + QStringLiteral(" chars, labels: ") +
           QString::number(m_labels.size()) + QStringLiteral(", description: ") +
           (m_description ? QStringLiteral("true") : QStringLiteral("false")) + u')';
}
