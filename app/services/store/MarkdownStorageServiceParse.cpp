// The reader of the note file format. The header is parsed by NoteHeader (a fast reader for the
// writer's own layout, yaml-cpp for everything else); the kinds of plain values
// (null, boolean, number, text) are decided here from the scalar's text and tag by the YAML 1.2 core
// schema, so "yes" is text, not a flag, and a quoted value is always text.

#include "MarkdownStorageService.h"
#include "NoteFileText.h"
#include "NoteHeader.h"

#include "NoteConsole.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>
#include <stdexcept>

using namespace NoteFileText;

namespace {
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Kind { Absent, Null, Bool, Int, Float, Text, Map, Seq };

const QRegularExpression& intPattern() {
    static const QRegularExpression re(QStringLiteral("^(?:[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)$"));
    return re;
}
const QRegularExpression& floatPattern() {
    static const QRegularExpression re(
        QStringLiteral("^(?:[-+]?(?:\\.[0-9]+|[0-9]+(?:\\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?"
                       "|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN))$"));
    return re;
}
bool isBoolText(const QString& s) {
    return s == u"true" || s == u"True" || s == u"TRUE" || s == u"false" || s == u"False" || s == u"FALSE";
}
bool isNullText(const QString& s) {
    return s.isEmpty() || s == u"~" || s == u"null" || s == u"Null" || s == u"NULL";
}

Kind resolvePlain(const QString& s) {
    if (isNullText(s)) return Kind::Null;
    if (isBoolText(s)) return Kind::Bool;
    // Numbers start with a digit, a sign or a point; everything else is text without a regex.
    const QChar c = s[0];
    if (!c.isDigit() && c != u'-' && c != u'+' && c != u'.') return Kind::Text;
    if (intPattern().match(s).hasMatch()) return Kind::Int;
    if (floatPattern().match(s).hasMatch()) return Kind::Float;
    return Kind::Text;
}

Kind kindOf(const HeaderValue& n) {
    switch (n.type) {
    case HeaderValue::Type::Undefined:
        return Kind::Absent;
    case HeaderValue::Type::Null:
        return Kind::Null;
    case HeaderValue::Type::Map:
        return Kind::Map;
    case HeaderValue::Type::Seq:
        return Kind::Seq;
    case HeaderValue::Type::Scalar:
        break;
    }
    const std::string& tag = n.tag;
    if (tag == "?") return resolvePlain(n.text);
    static const std::string core = "tag:yaml.org,2002:";
    if (tag.rfind(core, 0) == 0) {
        const std::string t = tag.substr(core.size());
        const Kind k = resolvePlain(n.text);
        if ((t == "bool" && k == Kind::Bool) || (t == "int" && k == Kind::Int) ||
            (t == "null" && k == Kind::Null))
            return k;
        if (t == "float" && (k == Kind::Float || k == Kind::Int)) return Kind::Float;
    }
    return Kind::Text; // quoted, literal and other tagged scalars
}

bool present(const HeaderValue& n) {
    const Kind k = kindOf(n);
    return k != Kind::Absent && k != Kind::Null;
}

const HeaderValue& child(const HeaderValue& map, const char* key) {
    return map[key];
}

// The text form of a scalar: its own text, whatever kind it resolves to (a tag "007" stays "007").
std::optional<QString> text(const HeaderValue& n) {
    if (!present(n) || !n.isScalar()) return std::nullopt;
    return n.text;
}

// A list element as text. An older writer left values ending in ":" unquoted, which YAML reads as
// a one-key map with no value ("- todo:"); that reads back as the text it was.
std::optional<QString> itemText(const HeaderValue& n) {
    if (n.isMap()) {
        if (n.values.size() == 1 && !n.keys[0].isEmpty() && kindOf(n.values[0]) == Kind::Null)
            return n.keys[0] + u':';
        return std::nullopt;
    }
    return text(n);
}

QStringList textList(const HeaderValue& n) {
    QStringList out;
    if (kindOf(n) != Kind::Seq) return out;
    for (const HeaderValue& item : n.values)
        if (auto t = itemText(item)) out << *t;
    return out;
}

std::optional<bool> flag(const HeaderValue& n, const char* what) {
    const Kind k = kindOf(n);
    if (k == Kind::Absent || k == Kind::Null) return std::nullopt;
    if (k != Kind::Bool) throw ParseError(std::string(what) + " is not a boolean");
    return n.text[0] == u't' || n.text[0] == u'T';
}

std::optional<qint64> parseIntText(const QString& s) {
    bool ok = false;
    qint64 v = 0;
    if (s.startsWith(QLatin1String("0x")))
        v = s.mid(2).toLongLong(&ok, 16);
    else if (s.startsWith(QLatin1String("0o")))
        v = s.mid(2).toLongLong(&ok, 8);
    else if (!s.isEmpty() && (s[0].isDigit() || s[0] == u'-' || s[0] == u'+'))
        v = s.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

std::optional<double> number(const HeaderValue& n, const char* what) {
    const Kind k = kindOf(n);
    if (k == Kind::Absent || k == Kind::Null) return std::nullopt;
    const QString& s = n.text;
    if (k == Kind::Int) {
        if (auto v = parseIntText(s)) return double(*v);
        return s.toDouble();
    }
    if (k != Kind::Float) throw ParseError(std::string(what) + " is not a number");
    const QString lower = s.toLower();
    if (lower.endsWith(QLatin1String(".inf"))) return s.startsWith(u'-') ? -INFINITY : INFINITY;
    if (lower == QLatin1String(".nan")) return NAN;
    return s.toDouble();
}

// An integer taken directly, any other scalar parsed from its text; absent when that fails.
std::optional<int> integer(const HeaderValue& n) {
    const auto t = text(n);
    if (!t) return std::nullopt;
    const auto v = parseIntText(*t);
    if (!v || *v < INT_MIN || *v > INT_MAX) return std::nullopt;
    return int(*v);
}

void requireKind(const HeaderValue& n, Kind want, const char* what) {
    const Kind k = kindOf(n);
    if (k == Kind::Absent || k == Kind::Null || k == want) return;
    throw ParseError(std::string(what) + (want == Kind::Map ? " is not a map" : " is not a list"));
}

std::optional<Timestamp> isoTime(const HeaderValue& n) {
    const auto t = text(n);
    return t ? Timestamp::parseIso(*t) : std::nullopt;
}

// Cuts the block between `start` and `end` out of `body`; gives its trimmed text.
std::optional<QString> takeBlock(QString& body, const QString& start, const QString& end) {
    const qsizetype s = body.indexOf(start);
    if (s < 0) return std::nullopt;
    const qsizetype e = body.indexOf(end, s + start.size());
    if (e < 0) return std::nullopt;
    const QString inner = body.mid(s + start.size(), e - s - start.size()).trimmed();
    body.remove(s, e + end.size() - s); // in place: the body may be most of a very large file
    return inner;
}

QString normaliseLineEnds(QString text) {
    if (!text.contains(u'\r')) return text;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

QString display(const std::optional<QString>& name) {
    return name.value_or(QStringLiteral("unknown"));
}

std::optional<QString> safeFilename(const std::optional<QString>& f) {
    return (f && MarkdownStorageService::isSafeNoteRelPath(*f)) ? f : std::nullopt;
}

// The folders that complete the image and audio paths of a note read from its file.
struct MediaFolders {
    const QString& images;
    const QString& audio;
};

struct Flags {
    bool deleted = false;
    bool archived = false;
    bool pinned = false;
};

// The application block, then the older "flags" map; a present value that is not a flag is an error.
Flags readFlags(const HeaderValue& doc, const HeaderValue& app, const HeaderValue& flags) {
    auto isDeleted = flag(child(app, "deleted"), "deleted");
    if (!isDeleted) isDeleted = flag(child(flags, "deleted"), "deleted");
    auto isArchived = flag(doc["archived"], "archived");
    if (!isArchived) isArchived = flag(child(flags, "archived"), "archived");
    auto isPinned = flag(doc["pinned"], "pinned");
    if (!isPinned) isPinned = flag(child(flags, "pinned"), "pinned");
    return {isDeleted.value_or(false), isArchived.value_or(false), isPinned.value_or(false)};
}

struct Place {
    std::optional<double> latitude, longitude;
    std::optional<QString> name;
};

Place readLocation(const HeaderValue& location) {
    Place place;
    if (!present(location)) return place;
    place.latitude = number(location["latitude"], "latitude");
    place.longitude = number(location["longitude"], "longitude");
    place.name = ::text(location["placeName"]);
    if ((place.latitude && !std::isfinite(*place.latitude)) ||
        (place.longitude && !std::isfinite(*place.longitude)))
        place.latitude = place.longitude = std::nullopt;
    return place;
}

struct Audio {
    std::optional<QString> path;
    std::optional<int> legacyDuration;
    std::optional<QString> legacyTranscription;
};

// "audio" as a file name, or the older map with file, duration and transcription.
Audio readAudio(const HeaderValue& audio, const QString& audioDir) {
    Audio out;
    const auto audioFile = [&](const std::optional<QString>& f) {
        if (f && !f->isEmpty() && *f != QLatin1String("placeholder") &&
            MarkdownStorageService::isSafeSegment(*f))
            out.path = audioDir + u'/' + *f;
    };
    if (kindOf(audio) == Kind::Map) {
        audioFile(::text(audio["file"]));
        out.legacyDuration = integer(audio["duration"]);
        out.legacyTranscription = ::text(audio["transcription"]);
    } else if (present(audio) && audio.isScalar()) {
        audioFile(::text(audio));
    }
    return out;
}

struct ImageMeta {
    std::optional<QString> text;
    QStringList labels;
    std::optional<QString> description;
};

// A later item for the same file replaces an earlier one.
QHash<QString, ImageMeta> readImageMeta(const HeaderValue& imageMeta) {
    QHash<QString, ImageMeta> metaByFile;
    if (!present(imageMeta)) return metaByFile;
    for (const HeaderValue& item : imageMeta.values) {
        requireKind(item, Kind::Map, "imageMeta item");
        const auto file = ::text(child(item, "file"));
        if (!file) continue;
        metaByFile.insert(*file, ImageMeta{::text(child(item, "text")), textList(child(item, "labels")),
                                           ::text(child(item, "description"))});
    }
    return metaByFile;
}

// Older files describe the first image with top-level imageText, imageLabels and imageDescription.
void applyLegacyImageFields(const HeaderValue& doc, QList<ImageData>& imageList) {
    const auto oldText = ::text(doc["imageText"]);
    const QStringList oldLabels = textList(doc["imageLabels"]);
    const auto oldDescription = ::text(doc["imageDescription"]);
    if (!oldText && !oldDescription && oldLabels.isEmpty()) return;
    const ImageData& first = imageList.first();
    imageList[0] =
        ImageData(first.filename(), {.path = first.path(),
                                     .text = (oldText && !oldText->isEmpty()) ? oldText : first.text(),
                                     .labels = oldLabels.isEmpty() ? first.labels() : oldLabels,
                                     .description = oldDescription ? oldDescription : first.description()});
}

QList<ImageData> readImages(const HeaderValue& doc, const HeaderValue& images, const HeaderValue& imageMeta,
                            const QString& imagesDir) {
    const QHash<QString, ImageMeta> metaByFile = readImageMeta(imageMeta);
    QList<ImageData> imageList;
    if (present(images)) {
        for (const HeaderValue& item : images.values) {
            if (item.isScalar()) {
                const auto f = ::text(item);
                if (!f || f->isEmpty() || *f == ImageData::kReindexingPlaceholder ||
                    !MarkdownStorageService::isSafeSegment(*f))
                    continue;
                const ImageMeta meta = metaByFile.value(*f);
                imageList << ImageData(*f, {.path = imagesDir + u'/' + *f,
                                            .text = meta.text,
                                            .labels = meta.labels,
                                            .description = meta.description});
            } else if (item.isMap()) {
                const auto f = ::text(item["file"]);
                if (!f || f->isEmpty() || !MarkdownStorageService::isSafeSegment(*f)) continue;
                imageList << ImageData(*f, {.path = imagesDir + u'/' + *f});
            }
        }
    }
    if (!imageList.isEmpty() && metaByFile.isEmpty()) applyLegacyImageFields(doc, imageList);
    return imageList;
}

// Cuts the fetched section off the body and gives its blocks, in order.
QStringList takeFetchedBlocks(QString& body) {
    QStringList fetchedBlocks;
    const qsizetype fetchedStart = body.indexOf(kFetchedStart);
    if (fetchedStart < 0) return fetchedBlocks;
    const qsizetype innerStart = fetchedStart + kFetchedStart.size();
    const qsizetype fetchedEnd = body.indexOf(kFetchedEnd, innerStart);
    if (fetchedEnd >= 0) {
        for (const QString& piece : body.mid(innerStart, fetchedEnd - innerStart).split(kLinkSeparator))
            fetchedBlocks << restoreMarkers(piece.trimmed());
    }
    body.truncate(fetchedStart);
    return fetchedBlocks;
}

QList<LinkData> readLinks(const HeaderValue& links, const HeaderValue& linkMeta,
                          const QStringList& fetchedBlocks) {
    QHash<QString, Timestamp> fetchedAtByUrl;
    if (present(linkMeta)) {
        for (const HeaderValue& item : linkMeta.values) {
            requireKind(item, Kind::Map, "linkMeta item");
            const auto url = ::text(child(item, "url"));
            const auto at = isoTime(child(item, "fetchedAt"));
            if (url && at) fetchedAtByUrl.insert(*url, *at);
        }
    }
    QList<LinkData> linkList;
    if (!present(links)) return linkList;
    qsizetype blockIndex = 0;
    for (const HeaderValue& item : links.values) {
        requireKind(item, Kind::Map, "links item");
        const QString url = ::text(child(item, "url")).value_or(QString());
        if (url.isEmpty()) continue;
        std::optional<QString> content;
        if (blockIndex < fetchedBlocks.size() && !fetchedBlocks[blockIndex].isEmpty())
            content = fetchedBlocks[blockIndex];
        ++blockIndex;
        std::optional<Timestamp> fetchedAt;
        if (const auto it = fetchedAtByUrl.constFind(url); it != fetchedAtByUrl.cend()) fetchedAt = *it;
        linkList << LinkData(
            url, {.title = ::text(child(item, "title")), .content = content, .fetchedAt = fetchedAt});
    }
    return linkList;
}

struct Transcripts {
    std::optional<QString> transcription;
    std::optional<QString> formatted;
};

// Cuts both transcript blocks out of the body; the older audio map's transcription stands in for a
// missing one.
Transcripts takeTranscripts(QString& body, const std::optional<QString>& legacyTranscription) {
    Transcripts out;
    out.transcription = takeBlock(body, kTranscriptionStart, kTranscriptionEnd);
    if (out.transcription && out.transcription->isEmpty()) out.transcription.reset();
    if (!out.transcription && legacyTranscription && !legacyTranscription->trimmed().isEmpty())
        out.transcription = legacyTranscription->trimmed();
    else if (out.transcription)
        out.transcription = restoreMarkers(*out.transcription);
    out.formatted = takeBlock(body, kFormattedStart, kFormattedEnd);
    if (out.formatted && out.formatted->isEmpty()) out.formatted.reset();
    if (out.formatted) out.formatted = restoreMarkers(*out.formatted);
    return out;
}

// The top-level keys this reader takes something from, older files' keys included. Every other
// key is someone else's: a person's own, a static-site generator's, another note app's.
bool isOwnKey(const QString& key) {
    static const QStringList own{
        QStringLiteral("id"),          QStringLiteral("createdAt"),       QStringLiteral("updatedAt"),
        QStringLiteral("tags"),        QStringLiteral("categories"),      QStringLiteral("pinned"),
        QStringLiteral("archived"),    QStringLiteral("audio"),           QStringLiteral("images"),
        QStringLiteral("location"),    QStringLiteral("links"),           QStringLiteral("_app"),
        QStringLiteral("flags"),       QStringLiteral("deviceId"),        QStringLiteral("imageText"),
        QStringLiteral("imageLabels"), QStringLiteral("imageDescription")};
    return own.contains(key);
}

bool isBlankLine(QStringView line) {
    return line.trimmed().isEmpty();
}

// What the header holds besides the app's own keys.
struct ForeignKeys {
    QString text;      // their lines as written, in their order; empty when there are none
    bool lost = false; // there are some, but they cannot be told apart from the app's by lines
};

// Each foreign key is cut out with its value's lines, as written, and the comment lines just above
// it. Comments above one of the app's own keys go with that key, which is written anew.
ForeignKeys cutForeignKeys(const HeaderValue& doc, QStringView header) {
    ForeignKeys out;
    const size_t keys = doc.keys.size();
    bool any = false;
    for (size_t i = 0; i < keys && !any; ++i)
        any = !isOwnKey(doc.keys[i]);
    if (!any) return out;
    // A flow-style map puts several keys on one line: no key has lines of its own.
    bool byLines = doc.keyLines.size() == keys;
    for (size_t i = 1; i < keys && byLines; ++i)
        byLines = doc.keyLines[i] > doc.keyLines[i - 1];
    if (!byLines) {
        out.lost = true;
        return out;
    }
    std::vector<QStringView> lines;
    for (qsizetype start = 0;;) {
        const qsizetype end = header.indexOf(u'\n', start);
        lines.push_back(header.mid(start, (end < 0 ? header.size() : end) - start));
        if (end < 0) break;
        start = end + 1;
    }
    const auto firstLineOf = [&](size_t i) {
        int first = doc.keyLines[i];
        const int floor = i == 0 ? 0 : doc.keyLines[i - 1] + 1;
        while (first > floor && (isBlankLine(lines[first - 1]) || lines[first - 1].startsWith(u'#')))
            --first;
        while (first < doc.keyLines[i] && isBlankLine(lines[first]))
            ++first;
        return first;
    };
    QStringList chunks;
    for (size_t i = 0; i < keys; ++i) {
        if (isOwnKey(doc.keys[i])) continue;
        const int first = firstLineOf(i);
        int end = i + 1 < keys ? firstLineOf(i + 1) : int(lines.size());
        while (end > doc.keyLines[i] + 1 && isBlankLine(lines[end - 1]))
            --end;
        for (int l = first; l < end; ++l)
            chunks << lines[l].toString();
    }
    out.text = chunks.join(u'\n');
    return out;
}

// The note from a header map that has a valid id; throws ParseError for values of the wrong kind.
// The body is taken (moved from) only once nothing can throw any more: on an error it is still
// whole for the recovery.
Entry entryFromHeader(const HeaderValue& doc, const QString& id, QString& fileBody,
                      const std::optional<QString>& name, const MediaFolders& folders, QString foreignHeader,
                      MarkdownStorageService::ParseDetails& details) {
    const auto createdAt = isoTime(doc["createdAt"]);
    if (!createdAt) throw ParseError("createdAt is missing or not a time");
    const auto updatedAt = isoTime(doc["updatedAt"]);
    if (!updatedAt) throw ParseError("updatedAt is missing or not a time");

    const HeaderValue& app = doc["_app"];
    requireKind(app, Kind::Map, "_app");
    const HeaderValue& flags = doc["flags"];
    requireKind(flags, Kind::Map, "flags");
    const HeaderValue& location = doc["location"];
    requireKind(location, Kind::Map, "location");
    const HeaderValue& images = doc["images"];
    requireKind(images, Kind::Seq, "images");
    const HeaderValue& links = doc["links"];
    requireKind(links, Kind::Seq, "links");
    const HeaderValue& imageMeta = child(app, "imageMeta");
    requireKind(imageMeta, Kind::Seq, "imageMeta");
    const HeaderValue& linkMeta = child(app, "linkMeta");
    requireKind(linkMeta, Kind::Seq, "linkMeta");

    const Flags flagValues = readFlags(doc, app, flags);
    auto deviceId = ::text(child(app, "deviceId"));
    if (!deviceId) deviceId = ::text(doc["deviceId"]);
    // A name from the file's text must stay inside the notes folder; anything else counts as absent.
    auto filename = safeFilename(::text(child(app, "filename")));
    details.filenameFromHeader = filename.has_value();
    if (!filename) filename = safeFilename(name);
    const Place place = readLocation(location);
    const Audio audio = readAudio(doc["audio"], folders.audio);
    std::optional<int> audioDuration = integer(child(app, "audioDuration"));
    if (!audioDuration) audioDuration = audio.legacyDuration;

    const QList<ImageData> imageList = readImages(doc, images, imageMeta, folders.images);
    for (const auto& [list, what] : {std::pair{&links, "links item"}, std::pair{&linkMeta, "linkMeta item"}})
        if (present(*list))
            for (const HeaderValue& item : list->values)
                requireKind(item, Kind::Map, what);
    QString body = std::move(fileBody);
    const QStringList fetchedBlocks = takeFetchedBlocks(body);
    const QList<LinkData> linkList = readLinks(links, linkMeta, fetchedBlocks);
    const Transcripts transcripts = takeTranscripts(body, audio.legacyTranscription);

    return Entry(restoreMarkers(std::move(body).trimmed()),
                 {.id = id,
                  .createdAt = *createdAt,
                  .updatedAt = *updatedAt,
                  .tags = textList(doc["tags"]),
                  .categories = textList(doc["categories"]),
                  .images = imageList,
                  .links = linkList,
                  .latitude = place.latitude,
                  .longitude = place.longitude,
                  .placeName = place.name,
                  .audioPath = audio.path,
                  .transcription = transcripts.transcription,
                  .audioDuration = audioDuration,
                  .isDeleted = flagValues.deleted,
                  .isArchived = flagValues.archived,
                  .isPinned = flagValues.pinned,
                  .formattedTranscript = transcripts.formatted,
                  .deviceId = deviceId,
                  .filename = filename,
                  .aiGeneratedAt = isoTime(child(app, "aiGeneratedAt")),
                  .contentSnapshot = ::text(child(app, "contentSnapshot")),
                  .agentTrace = textList(child(app, "agentTrace")),
                  .foreignHeader = std::move(foreignHeader)});
}

const QRegularExpression& idLine() {
    static const QRegularExpression re(QStringLiteral("^id:\\s*([^\\s\\n]+)"),
                                       QRegularExpression::MultilineOption);
    return re;
}

// Recovery: keep what a damaged header still shows plainly — id, creation time and body.
std::optional<Entry> recoverNote(const QString& header, const QString& fileBody,
                                 const std::optional<QString>& name, QString* whyNot, const QString& error) {
    const auto fail = [&](const QString& why) -> std::optional<Entry> {
        if (whyNot) *whyNot = why;
        return std::nullopt;
    };
    NoteConsole::print(
        QStringLiteral("MarkdownStorageService: Error parsing %1: %2").arg(display(name), error));
    try {
        static const QRegularExpression createdLine(QStringLiteral("^createdAt:\\s*([^\\s\\n]+)"),
                                                    QRegularExpression::MultilineOption);
        const auto idMatch = idLine().match(header);
        if (!idMatch.hasMatch()) return fail(QStringLiteral("unreadable header without an id: ") + error);
        const QString id = idMatch.captured(1);
        if (!MarkdownStorageService::isValidNoteId(id)) {
            NoteConsole::print(QStringLiteral("MarkdownStorageService: Invalid id in ") + display(name));
            return fail(QStringLiteral("invalid id"));
        }
        const auto createdMatch = createdLine.match(header);
        std::optional<Timestamp> created;
        if (createdMatch.hasMatch()) created = Timestamp::parseIso(createdMatch.captured(1));
        const Timestamp when = created.value_or(Timestamp::nowLocal());
        // The folder the file lies in still says whether it was trashed or archived, or is a skill:
        // saved again, the note stays where it was read from.
        const QString where = name.value_or(QString());
        QStringList tags;
        if (where.startsWith(QLatin1String("skills/"))) tags << QStringLiteral("skill");
        NoteConsole::print(QStringLiteral("MarkdownStorageService: Recovered corrupted entry ") + id);
        return Entry(fileBody.trimmed(), {.id = id,
                                          .createdAt = when,
                                          .updatedAt = when,
                                          .tags = tags,
                                          .isDeleted = where.startsWith(QLatin1String("trash/")),
                                          .isArchived = where.startsWith(QLatin1String("archive/")),
                                          .filename = safeFilename(name)});
    } catch (const std::exception& e) {
        NoteConsole::print(QStringLiteral("MarkdownStorageService: Recovery failed: ") +
                           QString::fromUtf8(e.what()));
        return fail(QStringLiteral("recovery failed"));
    }
}
} // namespace

std::optional<Entry> MarkdownStorageService::entryFromMarkdown(const QString& text,
                                                               const std::optional<QString>& name) {
    return parseNote(text, name, nullptr);
}

std::optional<Entry> MarkdownStorageService::parseNote(const QString& text,
                                                       const std::optional<QString>& name, QString* whyNot,
                                                       ParseDetails* details) {
    return parseNoteText(QString(text), name, whyNot, details);
}

// The text is taken apart in place: a very large file is held once, not once per step.
std::optional<Entry> MarkdownStorageService::parseNoteText(QString rawText,
                                                           const std::optional<QString>& name,
                                                           QString* whyNot, ParseDetails* details) {
    ParseDetails ignored;
    ParseDetails& found = details ? *details : ignored;
    found = {};
    const auto fail = [&](const QString& why) -> std::optional<Entry> {
        if (whyNot) *whyNot = why;
        return std::nullopt;
    };
    try {
        ensureInitialized(); // image and audio paths are completed from the store's folders
    } catch (const std::exception& e) {
        NoteConsole::print(QStringLiteral("MarkdownStorageService: Error parsing ") + display(name) +
                           QStringLiteral(": ") + QString::fromUtf8(e.what()));
        return fail(QString::fromUtf8(e.what()));
    }
    // A text that names no note id, or one this app never gives, was never a note file of this app.
    const auto notANote = [&](const QString& why) {
        found.notANote = true;
        return fail(why);
    };
    QString text = normaliseLineEnds(std::move(rawText));
    if (!text.startsWith(QLatin1String("---"))) {
        NoteConsole::print(QStringLiteral("MarkdownStorageService: No frontmatter in ") + display(name));
        return notANote(QStringLiteral("no front matter"));
    }
    const qsizetype close = text.indexOf(QLatin1String("\n---"), 4);
    if (close < 0) {
        NoteConsole::print(QStringLiteral("MarkdownStorageService: Unclosed frontmatter in ") +
                           display(name));
        // A note whose closing line was cut off still shows its id.
        if (!idLine().match(text).hasMatch()) return notANote(QStringLiteral("unclosed front matter"));
        return fail(QStringLiteral("unclosed front matter"));
    }
    const QString header = text.mid(4, close - 4);
    QString fileBody = std::move(text);
    if (close + 5 <= fileBody.size())
        fileBody.remove(0, close + 5);
    else
        fileBody.clear();

    QString error;
    try {
        std::optional<HeaderValue> fast = NoteHeader::parseFast(header);
        const HeaderValue doc = fast ? std::move(*fast) : NoteHeader::parseYaml(header);
        const Kind docKind = kindOf(doc);
        if (docKind == Kind::Absent || docKind == Kind::Null) return notANote(QStringLiteral("empty header"));
        if (docKind != Kind::Map) throw ParseError("header is not a map");
        const auto id = ::text(doc["id"]);
        if (!id || id->isEmpty()) return notANote(QStringLiteral("no id"));
        if (!isValidNoteId(*id)) {
            NoteConsole::print(QStringLiteral("MarkdownStorageService: Invalid id in ") + display(name));
            return notANote(QStringLiteral("invalid id"));
        }
        ForeignKeys foreign = cutForeignKeys(doc, header);
        found.foreignKeysLost = foreign.lost;
        return entryFromHeader(doc, *id, fileBody, name, MediaFolders{m_imagesDir, m_audioDir},
                               std::move(foreign.text), found);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    found.filenameFromHeader = false;
    found.foreignKeysLost = false;
    auto recovered = recoverNote(header, fileBody, name, whyNot, error);
    found.recovered = recovered.has_value();
    const auto idMatch = idLine().match(header);
    found.notANote = !recovered && (!idMatch.hasMatch() || !isValidNoteId(idMatch.captured(1)));
    found.error = error;
    return recovered;
}
