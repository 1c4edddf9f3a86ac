#pragma once
// ImageData: one image of a note — its file name in the images folder, its full path, the text
// recognised in it, its labels and the model's description. An immutable value; change it with
// copyWith, which can set text, labels and description but never the file name or path.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class ImageData {
public:
    // Fields other than the file name, for the constructor (designated initializers, in this order).
    struct Fields {
        std::optional<QString> path;
        std::optional<QString> text;
        std::optional<QStringList> labels;
        std::optional<QString> description;
    };
    // What copyWith may change; an absent member keeps the old value.
    struct Changes {
        std::optional<QString> text;
        std::optional<QStringList> labels;
        std::optional<QString> description;
    };

    explicit ImageData(QString filename, Fields fields = {});
    ImageData() = default; // an empty value for containers

    // file name = the part after the last "/", path = the whole argument.
    static ImageData fromPath(const QString& path);

    const QString& filename() const { return m_filename; }
    const std::optional<QString>& path() const { return m_path; }
    const std::optional<QString>& text() const { return m_text; }
    const QStringList& labels() const { return m_labels; }
    const std::optional<QString>& description() const { return m_description; }

    ImageData copyWith(const Changes& changes) const;

    // "ImageData(filename: …, text: <n> chars, labels: <n>, description: <true|false>)", for logs.
    QString toString() const;

    // Thumbnails are squares of this many pixels a side.
    static constexpr int kThumbnailSize = 400;
    // The thumbnail file of an image: "<image name without its last extension>_400.jpg". The
    // thumbnail writer and the media clean-up both go by it, so it lives with the image.
    static QString thumbnailNameFor(const QString& imagePathOrName);

    // The file name of the stand-in image that index copies carry; never written to a note file.
    static inline const QString kReindexingPlaceholder = QStringLiteral("reindexing_placeholder");

private:
    QString m_filename;
    std::optional<QString> m_path;
    std::optional<QString> m_text;
    QStringList m_labels;
    std::optional<QString> m_description;
};
