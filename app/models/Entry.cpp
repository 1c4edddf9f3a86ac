/*
 * Implements the note value. The constructor fills defaults for absent fields, and copyWith copies
 * the note and overwrites only the members present in Changes. Derived values are recomputed from
 * the fields on every call. Checklist counts come from two multiline regular expressions run over
 * the body, while toggleCheckbox edits the body line by line with plain prefix tests. toJson
 * writes a fixed key order through small helpers that turn absent optionals into JSON null.
 */
#include "Entry.h"

#include <QRegularExpression>
#include <QUuid>

namespace {
// MultilineOption makes ^ match after every newline, so every checkbox line counts, not just the
// first line of the body; the static is compiled once on first use.
const QRegularExpression& checkboxLine() {
    static const QRegularExpression re(QStringLiteral("^- \\[[ xX]\\] "),
                                       QRegularExpression::MultilineOption);
    return re;
}
// Same prefix as checkboxLine but without the space case, so only checked boxes match.
const QRegularExpression& checkedLine() {
    static const QRegularExpression re(QStringLiteral("^- \\[[xX]\\] "), QRegularExpression::MultilineOption);
    return re;
}
int countMatches(const QRegularExpression& re, const QString& text) {
    int n = 0;
    for (auto it = re.globalMatch(text); it.hasNext(); it.next())
        ++n;
    return n;
}
// An optional counts as present only when it is set and not empty.
bool nonEmpty(const std::optional<QString>& s) {
    return s && !s->isEmpty();
}

nlohmann::ordered_json jsonText(const QString& s) {
    return s.toStdString();
}
nlohmann::ordered_json jsonText(const std::optional<QString>& s) {
    return s ? nlohmann::ordered_json(s->toStdString()) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json jsonList(const QStringList& list) {
    auto out = nlohmann::ordered_json::array();
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}
template <typename T> nlohmann::ordered_json jsonOpt(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
} // namespace

Entry::Entry(QString content, Fields f)
    : m_id(f.id ? std::move(*f.id) : QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_content(std::move(content))
    , m_tags(std::move(f.tags).value_or(QStringList{}))
    , m_categories(std::move(f.categories).value_or(QStringList{}))
    , m_images(std::move(f.images).value_or(QList<ImageData>{}))
    , m_links(std::move(f.links).value_or(QList<LinkData>{}))
    , m_latitude(f.latitude)
    , m_longitude(f.longitude)
    , m_placeName(std::move(f.placeName))
    , m_audioPath(std::move(f.audioPath))
    , m_transcription(std::move(f.transcription))
    , m_audioDuration(f.audioDuration)
    , m_isDeleted(f.isDeleted.value_or(false))
    , m_isArchived(f.isArchived.value_or(false))
    , m_isPinned(f.isPinned.value_or(false))
    , m_linkContent(std::move(f.linkContent))
    , m_formattedTranscript(std::move(f.formattedTranscript))
    , m_deviceId(std::move(f.deviceId))
    , m_filename(std::move(f.filename))
    , m_aiGeneratedAt(std::move(f.aiGeneratedAt))
    , m_contentSnapshot(std::move(f.contentSnapshot))
    , m_agentTrace(std::move(f.agentTrace).value_or(QStringList{}))
    , m_foreignHeader(std::move(f.foreignHeader)) {
    // One reading of the clock for both, so a new note's times are equal.
    if (!f.createdAt || !f.updatedAt) {
        // When only one of the two times is given, the other takes now. A note given an old
        // updatedAt but no createdAt therefore ends up created after it was updated.
        const Timestamp now = Timestamp::nowLocal();
        m_createdAt = f.createdAt.value_or(now);
        m_updatedAt = f.updatedAt.value_or(now);
    } else {
        m_createdAt = *f.createdAt;
        m_updatedAt = *f.updatedAt;
    }
}

Entry Entry::copyWith(const Changes& c) const {
    // Starts from a full copy, and each member present in Changes then overwrites its field.
    Entry e = *this;
    if (c.content) e.m_content = *c.content;
    if (c.updatedAt) e.m_updatedAt = *c.updatedAt;
    if (c.tags) e.m_tags = *c.tags;
    if (c.categories) e.m_categories = *c.categories;
    if (c.images) e.m_images = *c.images;
    if (c.links) e.m_links = *c.links;
    if (c.transcription) e.m_transcription = c.transcription;
    if (c.isDeleted) e.m_isDeleted = *c.isDeleted;
    if (c.isArchived) e.m_isArchived = *c.isArchived;
    if (c.isPinned) e.m_isPinned = *c.isPinned;
    if (c.formattedTranscript) e.m_formattedTranscript = c.formattedTranscript;
    if (c.deviceId) e.m_deviceId = c.deviceId;
    if (c.filename) e.m_filename = c.filename;
    if (c.aiGeneratedAt) e.m_aiGeneratedAt = c.aiGeneratedAt;
    if (c.contentSnapshot) e.m_contentSnapshot = c.contentSnapshot;
    if (c.agentTrace) e.m_agentTrace = *c.agentTrace;
    return e;
}

bool Entry::hasAudio() const {
    return nonEmpty(m_audioPath);
}
bool Entry::hasTranscription() const {
    return nonEmpty(m_transcription);
}
bool Entry::hasFormattedTranscript() const {
    return nonEmpty(m_formattedTranscript);
}

// Joins with single spaces the recognised text of every image that has some, skipping the rest. No
// text at all gives nullopt rather than an empty string.
std::optional<QString> Entry::imageText() const {
    QStringList parts;
    for (const ImageData& img : m_images)
        if (nonEmpty(img.text())) parts << *img.text();
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(u' ');
}
bool Entry::hasImageText() const {
    return nonEmpty(imageText());
}

QStringList Entry::imageLabels() const {
    QStringList out;
    for (const ImageData& img : m_images)
        out += img.labels();
    return out;
}
bool Entry::hasImageLabels() const {
    return !imageLabels().isEmpty();
}

// Only the first image's description is read; later images are ignored, and an empty list gives
// nullopt.
std::optional<QString> Entry::imageDescription() const {
    if (m_images.isEmpty()) return std::nullopt;
    return m_images.first().description();
}
bool Entry::hasImageDescription() const {
    return nonEmpty(imageDescription());
}

QStringList Entry::imagePaths() const {
    QStringList out;
    out.reserve(m_images.size());
    for (const ImageData& img : m_images)
        out << img.path().value_or(img.filename());
    return out;
}

// Link-list contents win, joined by a blank line. Only when none has content does the result fall
// back to the note-level linkContent, which may itself be absent or empty.
std::optional<QString> Entry::effectiveLinkContent() const {
    QStringList parts;
    for (const LinkData& l : m_links)
        if (nonEmpty(l.content())) parts << *l.content();
    const QString joined = parts.join(QStringLiteral("\n\n"));
    if (!joined.isEmpty()) return joined;
    return m_linkContent;
}

bool Entry::hasLinkContent() const {
    for (const LinkData& l : m_links)
        if (nonEmpty(l.content())) return true;
    // Agrees with effectiveLinkContent, except that an empty note-level linkContent counts as no
    // content.
    return nonEmpty(m_linkContent);
}

bool Entry::hasCheckboxes() const {
    return checkboxLine().match(m_content).hasMatch();
}
int Entry::totalChecklistItems() const {
    return countMatches(checkboxLine(), m_content);
}
int Entry::checkedCount() const {
    return countMatches(checkedLine(), m_content);
}
double Entry::checklistProgress() const {
    const int total = totalChecklistItems();
    // Zero items gives 0.0 instead of dividing by zero. For example, 2 checked boxes out of 5
    // gives 0.4.
    return total == 0 ? 0.0 : double(checkedCount()) / double(total);
}

QString Entry::toggleCheckbox(const QString& content, int index) {
    QStringList lines = content.split(u'\n');
    int count = 0;
    for (QString& line : lines) {
        // These are the same three prefixes the regular expressions match, so the indices here
        // follow the order that totalChecklistItems counts.
        const bool unchecked = line.startsWith(QLatin1String("- [ ] "));
        if (!unchecked && !line.startsWith(QLatin1String("- [x] ")) &&
            !line.startsWith(QLatin1String("- [X] ")))
            continue;
        // The post-increment numbers each checkbox line before comparing. Index 1 skips the first
        // box and flips the second. A negative index never matches, so the text comes back
        // unchanged.
        if (count++ != index) continue;
        // All three prefixes are six characters long, so mid(6) keeps the item text. An unchecked
        // box becomes a lowercase x, and either checked form becomes unchecked.
        line = (unchecked ? QStringLiteral("- [x] ") : QStringLiteral("- [ ] ")) + line.mid(6);
        break;
    }
    return lines.join(u'\n');
}

nlohmann::ordered_json Entry::toJson() const {
    nlohmann::ordered_json j;
    j["id"] = jsonText(m_id);
    j["content"] = jsonText(m_content);
    j["createdAt"] = jsonText(m_createdAt.toIso());
    j["updatedAt"] = jsonText(m_updatedAt.toIso());
    j["tags"] = jsonList(m_tags);
    j["categories"] = jsonList(m_categories);
    // Only image file names are written; paths, recognised text, labels and descriptions stay out
    // of the JSON.
    auto files = nlohmann::ordered_json::array();
    for (const ImageData& img : m_images)
        files.push_back(img.filename().toStdString());
    j["imageFiles"] = files;
    j["latitude"] = jsonOpt(m_latitude);
    j["longitude"] = jsonOpt(m_longitude);
    j["placeName"] = jsonText(m_placeName);
    // Keeps the part after the last slash. A path with no slash stays whole, since lastIndexOf
    // gives -1 and mid(0) is the full string.
    j["audioFile"] = m_audioPath ? jsonText(m_audioPath->mid(m_audioPath->lastIndexOf(u'/') + 1))
                                 : nlohmann::ordered_json(nullptr);
    j["transcription"] = jsonText(m_transcription);
    j["audioDuration"] = jsonOpt(m_audioDuration);
    j["isDeleted"] = m_isDeleted;
    j["isArchived"] = m_isArchived;
    j["isPinned"] = m_isPinned;
    j["linkContent"] = jsonText(m_linkContent);
    j["formattedTranscript"] = jsonText(m_formattedTranscript);
    j["deviceId"] = jsonText(m_deviceId);
    // filename, aiGeneratedAt, contentSnapshot, agentTrace, links and foreignHeader are not
    // written.
    return j;
}

QString Entry::toString() const {
    const auto list = [](const QStringList& l) { return u'[' + l.join(QStringLiteral(", ")) + u']'; };
    // hasLocation is true only when both latitude and longitude are set.
    return QStringLiteral("Entry(id: ") + m_id + QStringLiteral(", tags: ") + list(m_tags) +
           QStringLiteral(", categories: ") + list(m_categories) + QStringLiteral(", hasLocation: ") +
           ((m_latitude && m_longitude) ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(", images: ") + QString::number(m_images.size()) + QStringLiteral(", links: ") +
           QString::number(m_links.size()) + u')';
}
