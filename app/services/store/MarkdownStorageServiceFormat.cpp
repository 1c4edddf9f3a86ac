// The writer of the note file format: a fixed layout in a small subset of YAML, then the body and
// its marked blocks.

#include "MarkdownStorageService.h"
#include "NoteFileText.h"
#include "NoteHeader.h"

#include <cmath>

using namespace NoteFileText;

namespace {
bool nonEmpty(const std::optional<QString>& s) {
    return s && !s->isEmpty();
}

bool isPlaceholder(const ImageData& img) {
    return img.filename() == ImageData::kReindexingPlaceholder;
}

bool hasImageMeta(const ImageData& img) {
    return !isPlaceholder(img) && (img.text() || !img.labels().isEmpty() || img.description());
}

// A literal block gives back exactly its text only when the text does not lean on the block's
// indentation or line-end rules; anything else is written as one quoted line.
bool fitsLiteralBlock(const QString& text) {
    if (text.isEmpty() || text.endsWith(u'\n')) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\n' && u != u'\t') || u == 0x7F || u == 0x85 || u == 0x2028 || u == 0x2029 ||
            u == 0xFEFF)
            return false;
    }
    const QStringList lines = text.split(u'\n');
    // The first line with content fixes the indentation: it must not start with white space, and
    // no blank line before it may hold spaces.
    qsizetype first = 0;
    while (first < lines.size() && lines[first].isEmpty())
        ++first;
    if (first == lines.size()) return false;
    if (lines[first].front().isSpace()) return false;
    return !lines.last().trimmed().isEmpty();
}

bool isYamlNull(const QString& id) {
    return id == QLatin1String("null") || id == QLatin1String("Null") || id == QLatin1String("NULL");
}

void line(QString& out, const QString& text) {
    out += text;
    out += u'\n';
}
void writeList(QString& out, const QString& key, const QStringList& values) {
    if (values.isEmpty()) return;
    line(out, key + u':');
    for (const QString& v : sanitizeList(values))
        line(out, QStringLiteral("  - ") + yamlInlineValue(v));
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Lines 1 to 10: id, times, tags, categories and the two flags.
void writeHeaderTop(QString& out, const Entry& e) {
    line(out, QStringLiteral("---"));
    // Ids are plain names; the few that YAML reads as null are quoted, or the file would have none.
    line(out, QStringLiteral("id: ") + (isYamlNull(e.id()) ? yamlEscape(e.id()) : e.id()));
    line(out, QStringLiteral("createdAt: ") + e.createdAt().toIso());
    line(out, QStringLiteral("updatedAt: ") + e.updatedAt().toIso());
    line(out, QString());
    writeList(out, QStringLiteral("tags"), e.tags());
    writeList(out, QStringLiteral("categories"), e.categories());
    line(out, QStringLiteral("pinned: ") + boolText(e.isPinned()));
    line(out, QStringLiteral("archived: ") + boolText(e.isArchived()));
    line(out, QString());
}

// Audio, images, location and links.
void writeAttachments(QString& out, const Entry& e) {
    if (nonEmpty(e.audioPath())) {
        const QString& p = *e.audioPath();
        line(out, QStringLiteral("audio: ") + yamlInlineValue(p.mid(p.lastIndexOf(u'/') + 1)));
    }
    bool imagesHeader = false;
    for (const ImageData& img : e.images()) {
        if (isPlaceholder(img)) continue;
        if (!imagesHeader) line(out, QStringLiteral("images:"));
        imagesHeader = true;
        line(out, QStringLiteral("  - ") + yamlInlineValue(img.filename()));
    }
    // A coordinate that is not finite would not read back as a number, so the location is left out.
    if (e.latitude() && e.longitude() && std::isfinite(*e.latitude()) && std::isfinite(*e.longitude())) {
        line(out, QStringLiteral("location:"));
        line(out, QStringLiteral("  latitude: ") + formatReal(*e.latitude()));
        line(out, QStringLiteral("  longitude: ") + formatReal(*e.longitude()));
        if (nonEmpty(e.placeName())) line(out, QStringLiteral("  placeName: ") + yamlEscape(*e.placeName()));
    }
    if (!e.links().isEmpty()) {
        line(out, QStringLiteral("links:"));
        for (const LinkData& l : e.links()) {
            line(out, QStringLiteral("  - url: ") + yamlEscape(l.url()));
            if (nonEmpty(l.title())) line(out, QStringLiteral("    title: ") + yamlEscape(*l.title()));
        }
    }
    line(out, QString());
}

void writeImageMeta(QString& out, const QList<ImageData>& images) {
    line(out, QStringLiteral("  imageMeta:"));
    for (const ImageData& img : images) {
        if (!hasImageMeta(img)) continue;
        line(out, QStringLiteral("    - file: ") + yamlInlineValue(img.filename()));
        if (!img.labels().isEmpty()) {
            line(out, QStringLiteral("      labels:"));
            for (const QString& l : img.labels())
                line(out, QStringLiteral("        - ") + yamlInlineValue(l));
        }
        if (nonEmpty(img.description()))
            line(out, QStringLiteral("      description: ") + yamlEscape(*img.description()));
        if (!nonEmpty(img.text())) continue;
        const QString& text = *img.text();
        // "|-" gives the text back without a line feed of its own, "|" with exactly one: a text read
        // from a "|" block ends in one, and is written back the way it was read.
        const bool clip = text.endsWith(u'\n') && fitsLiteralBlock(text.chopped(1));
        if (clip || fitsLiteralBlock(text)) {
            line(out, clip ? QStringLiteral("      text: |") : QStringLiteral("      text: |-"));
            for (const QString& t : (clip ? text.chopped(1) : text).split(u'\n'))
                line(out, QStringLiteral("        ") + t);
        } else {
            line(out, QStringLiteral("      text: ") + yamlEscape(text));
        }
    }
}

// The "_app" block, written only when one of its values is set; of the trace, the lines from
// `traceFrom` on.
void writeAppBlock(QString& out, const Entry& e, qsizetype traceFrom) {
    const qsizetype traceLines = e.agentTrace().size() - traceFrom;
    bool anyImageMeta = false;
    for (const ImageData& img : e.images())
        anyImageMeta = anyImageMeta || hasImageMeta(img);
    bool anyFetchedAt = false;
    for (const LinkData& l : e.links())
        anyFetchedAt = anyFetchedAt || l.fetchedAt().has_value();
    if (!e.isDeleted() && !nonEmpty(e.deviceId()) && !nonEmpty(e.filename()) && !e.audioDuration() &&
        !e.aiGeneratedAt() && !nonEmpty(e.contentSnapshot()) && !anyImageMeta && !anyFetchedAt &&
        traceLines == 0)
        return;
    line(out, QStringLiteral("_app:"));
    line(out, QStringLiteral("  deleted: ") + boolText(e.isDeleted()));
    if (nonEmpty(e.deviceId())) line(out, QStringLiteral("  deviceId: ") + yamlEscape(*e.deviceId()));
    if (nonEmpty(e.filename())) line(out, QStringLiteral("  filename: ") + yamlEscape(*e.filename()));
    if (e.audioDuration())
        line(out, QStringLiteral("  audioDuration: ") + QString::number(*e.audioDuration()));
    if (e.aiGeneratedAt()) line(out, QStringLiteral("  aiGeneratedAt: ") + e.aiGeneratedAt()->toIso());
    if (nonEmpty(e.contentSnapshot()))
        line(out, QStringLiteral("  contentSnapshot: ") + yamlEscape(*e.contentSnapshot()));
    if (anyImageMeta) writeImageMeta(out, e.images());
    if (anyFetchedAt) {
        line(out, QStringLiteral("  linkMeta:"));
        for (const LinkData& l : e.links()) {
            if (!l.fetchedAt()) continue;
            line(out, QStringLiteral("    - url: ") + yamlEscape(l.url()));
            line(out, QStringLiteral("      fetchedAt: ") + l.fetchedAt()->toIso());
        }
    }
    if (traceLines > 0) {
        line(out, QStringLiteral("  agentTrace:"));
        for (qsizetype i = traceFrom; i < e.agentTrace().size(); ++i)
            line(out, QStringLiteral("    - ") + yamlEscape(e.agentTrace()[i]));
    }
}

// The header from its opening "---" line to its closing one, both included; the keys of others
// follow the app's own.
QString headerText(const Entry& e, const QString& foreignHeader, qsizetype traceFrom) {
    QString out;
    out.reserve(512);
    writeHeaderTop(out, e);
    writeAttachments(out, e);
    writeAppBlock(out, e, traceFrom);
    if (!foreignHeader.isEmpty()) line(out, foreignHeader);
    line(out, QStringLiteral("---"));
    return out;
}

// Whether the reader takes this header (from "---" to "---") as it is, without recovering the note.
bool readerTakes(const QString& header) {
    const QStringView inner = QStringView(header).mid(4, header.size() - 9);
    if (inner.size() > NoteHeader::kMaxHeaderChars) return false;
    if (NoteHeader::parseFast(inner)) return true;
    try {
        NoteHeader::parseYaml(inner.toString());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The body and its blocks go out as pieces that share the note's own texts: a very large note is
// encoded once, straight from its content.
void writeBlock(QStringList& out, const QString& start, const QString& text, const QString& end) {
    out << u'\n' + start + u'\n' << neutraliseMarkers(text) << u'\n' + end + u'\n';
}

// The reader pairs fetched blocks, in order, with the links that have a URL. An empty block
// stands for each such link without content that comes before the last link with content, so
// contents land on their own links; when the contents come first this is the plain layout.
// A link without a URL is not read back, so it takes no block either.
void writeFetched(QStringList& out, const Entry& e) {
    qsizetype lastWithContent = -1;
    for (qsizetype i = 0; i < e.links().size(); ++i)
        if (!e.links()[i].url().isEmpty() && nonEmpty(e.links()[i].content())) lastWithContent = i;
    QStringList blocks;
    for (qsizetype i = 0; i <= lastWithContent; ++i) {
        const LinkData& l = e.links()[i];
        if (!l.url().isEmpty())
            blocks << (nonEmpty(l.content()) ? neutraliseMarkers(*l.content()) : QString());
    }
    if (blocks.isEmpty() && nonEmpty(e.linkContent())) blocks << neutraliseMarkers(*e.linkContent());
    if (blocks.isEmpty()) return;
    out << QStringLiteral("\n\n") + kFetchedStart + u'\n';
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        if (i > 0) out << u'\n' + kLinkSeparator + u'\n';
        out << blocks[i];
    }
    out << u'\n' + kFetchedEnd + u'\n';
}

// Bytes of the UTF-8 form of a text (a lone surrogate becomes the three bytes of U+FFFD).
qsizetype utf8Size(const QString& text) {
    qsizetype n = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        n += u < 0x80 ? 1 : u < 0x800 ? 2 : QChar::isHighSurrogate(u) ? 1 : 3;
    }
    return n;
}
} // namespace

MarkdownStorageService::Formatted MarkdownStorageService::formatNote(const Entry& e,
                                                                     const QString& foreignHeader) {
    Formatted f;
    QString header = headerText(e, foreignHeader, 0);
    if (!readerTakes(header)) {
        // A header the reader refuses would cost the note everything its header holds: pictures,
        // links, tags. The oldest trace lines are what it can best do without; they go first.
        const QStringList& trace = e.agentTrace();
        const qsizetype rest = headerText(e, foreignHeader, trace.size()).size();
        qsizetype keep = 0;
        for (qsizetype i = trace.size() - 1, used = rest; i >= 0; --i, ++keep) {
            used += 7 + yamlEscape(trace[i]).size();
            if (used > NoteHeader::kMaxHeaderChars) break;
        }
        for (;; keep /= 2) {
            header = headerText(e, foreignHeader, trace.size() - keep);
            f.headerFits = readerTakes(header);
            if (f.headerFits || keep == 0) break;
        }
        f.traceDropped = trace.size() - keep;
    }
    QStringList& out = f.pieces;
    out << header << QStringLiteral("\n") << neutraliseMarkers(e.content());
    if (nonEmpty(e.transcription()))
        writeBlock(out, kTranscriptionStart, *e.transcription(), kTranscriptionEnd);
    if (nonEmpty(e.formattedTranscript()))
        writeBlock(out, kFormattedStart, *e.formattedTranscript(), kFormattedEnd);
    writeFetched(out, e);
    return f;
}

QString MarkdownStorageService::Formatted::text() const {
    return pieces.join(QString());
}

QByteArray MarkdownStorageService::Formatted::utf8() const {
    qsizetype size = 0;
    for (const QString& piece : pieces)
        size += utf8Size(piece);
    QByteArray out;
    out.reserve(size);
    writeUtf8([&out](const QByteArray& bytes) {
        out += bytes;
        return true;
    });
    return out;
}

bool MarkdownStorageService::Formatted::writeUtf8(const std::function<bool(const QByteArray&)>& sink) const {
    // A slice at a time, never splitting a surrogate pair.
    constexpr qsizetype kSlice = 1 << 20;
    for (const QString& piece : pieces) {
        for (qsizetype at = 0; at < piece.size();) {
            qsizetype end = std::min(piece.size(), at + kSlice);
            if (end < piece.size() && piece[end - 1].isHighSurrogate()) --end;
            if (!sink(QStringView(piece).sliced(at, end - at).toUtf8())) return false;
            at = end;
        }
    }
    return true;
}

QString MarkdownStorageService::entryToMarkdown(const Entry& e) const {
    return formatNote(e, e.foreignHeader().value_or(QString())).text();
}
