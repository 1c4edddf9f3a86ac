#include "NoteExport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
using Json = nlohmann::ordered_json;

std::string utf8(const QString& text) {
    return text.toStdString();
}

Json texts(const QStringList& list) {
    Json out = Json::array();
    for (const QString& s : list)
        out.push_back(utf8(s));
    return out;
}

bool nonEmpty(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

Json imageJson(const ImageData& image) {
    Json out;
    out["filename"] = utf8(image.filename());
    if (nonEmpty(image.text())) out["ocr_text"] = utf8(*image.text());
    if (!image.labels().isEmpty()) out["labels"] = texts(image.labels());
    if (image.description()) out["description"] = utf8(*image.description());
    return out;
}

Json linkJson(const LinkData& link) {
    constexpr qsizetype kContentLimit = 500;
    Json out;
    out["url"] = utf8(link.url());
    if (link.title()) out["title"] = utf8(*link.title());
    if (link.content()) out["content"] = utf8(link.content()->left(kContentLimit));
    return out;
}
} // namespace

QString NoteExport::entryTitle(const Entry& entry) {
    constexpr qsizetype kPlainLimit = 80;
    if (!entry.content().isEmpty()) {
        const QString first = entry.content().section(QLatin1Char('\n'), 0, 0).trimmed();
        if (first.startsWith(QLatin1Char('#'))) {
            static const QRegularExpression heading(QStringLiteral("^#+\\s*"));
            return QString(first).remove(heading);
        }
        if (!first.isEmpty()) return first.left(kPlainLimit);
    }
    if (entry.hasAudio()) return QStringLiteral("Voice Note");
    if (!entry.images().isEmpty()) return QStringLiteral("Image Note");
    return QStringLiteral("Untitled");
}

QString NoteExport::buildAiBlob(const Entry& entry) {
    Json doc;
    doc["id"] = utf8(entry.id());
    doc["title"] = utf8(entryTitle(entry));
    doc["content"] = utf8(entry.content());
    doc["created_at"] = utf8(entry.createdAt().toIso());
    doc["updated_at"] = utf8(entry.updatedAt().toIso());
    doc["tags"] = texts(entry.tags());
    doc["categories"] = texts(entry.categories());
    doc["is_pinned"] = entry.isPinned();
    if (entry.transcription()) doc["transcription"] = utf8(*entry.transcription());
    if (nonEmpty(entry.formattedTranscript()))
        doc["formatted_transcript"] = utf8(*entry.formattedTranscript());
    if (entry.latitude() && entry.longitude()) {
        Json place;
        place["latitude"] = *entry.latitude();
        place["longitude"] = *entry.longitude();
        if (entry.placeName()) place["place_name"] = utf8(*entry.placeName());
        doc["location"] = place;
    }
    if (!entry.images().isEmpty()) {
        Json images = Json::array();
        for (const ImageData& image : entry.images())
            images.push_back(imageJson(image));
        doc["images"] = images;
    }
    if (!entry.links().isEmpty()) {
        Json links = Json::array();
        for (const LinkData& link : entry.links())
            links.push_back(linkJson(link));
        doc["links"] = links;
    }
    // The note keeps whole seconds; the key promises milliseconds.
    if (entry.audioDuration()) doc["audio_duration_ms"] = qint64(*entry.audioDuration()) * 1000;
    doc["deep_link"] = utf8(QStringLiteral("lorelight://entry/") + entry.id());
    return QString::fromStdString(doc.dump(2));
}

QStringList NoteExport::filesInside(const QString& folder, const QStringList& paths) {
    const QString root = QFileInfo(folder).canonicalFilePath();
    QStringList out;
    if (root.isEmpty()) return out;
    const QString prefix = root + QLatin1Char('/');
    for (const QString& path : paths) {
        const QString full = QFileInfo(path).isAbsolute() ? path : QDir(folder).filePath(path);
        const QFileInfo resolved(QFileInfo(full).canonicalFilePath());
        if (resolved.filePath().startsWith(prefix) && resolved.isFile()) out << resolved.filePath();
    }
    return out;
}
