#pragma once
// Entry: the one record of a note that every part of the app passes around.
//
// An immutable value. Build one with the content and, as designated initializers of Entry::Fields
// (in declaration order), any other field:
//     Entry e(text, {.tags = QStringList{"a"}, .isPinned = true});
// and change it by copying: e.copyWith({.content = x, .tags = y}). copyWith never clears a field
// (an absent member keeps the old value) and never touches id, createdAt, the location, the audio
// path and duration, linkContent or the foreign header: changing those needs a new Entry built
// field by field.
// Copies share their lists (Qt's implicit sharing); nobody edits a stored note's list in place.
// There is no value equality: notes are matched by id.
//
// Also offers the derived values screens and the pipeline read (image text and labels, link
// content, checklist counts), toggleCheckbox for the note body, toJson for the JSON writer and
// toString for logs.

#include "models/ImageData.h"
#include "models/LinkData.h"
#include "utils/Timestamp.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

class Entry {
public:
    // Every field but the content, in declaration order; absent members take their defaults
    // (a new random id, now in local time for both times, empty lists, false flags).
    struct Fields {
        std::optional<QString> id;
        std::optional<Timestamp> createdAt;
        std::optional<Timestamp> updatedAt;
        std::optional<QStringList> tags;
        std::optional<QStringList> categories;
        std::optional<QList<ImageData>> images;
        std::optional<QList<LinkData>> links;
        std::optional<double> latitude;
        std::optional<double> longitude;
        std::optional<QString> placeName;
        std::optional<QString> audioPath;
        std::optional<QString> transcription;
        std::optional<int> audioDuration;
        std::optional<bool> isDeleted;
        std::optional<bool> isArchived;
        std::optional<bool> isPinned;
        std::optional<QString> linkContent;
        std::optional<QString> formattedTranscript;
        std::optional<QString> deviceId;
        std::optional<QString> filename;
        std::optional<Timestamp> aiGeneratedAt;
        std::optional<QString> contentSnapshot;
        std::optional<QStringList> agentTrace;
        // Header lines of the keys this app does not know (a person's own, another app's), as the
        // note file held them; absent for a note that was not read from a file.
        std::optional<QString> foreignHeader;
    };

    // What copyWith may change, in this order; an absent member keeps the old value.
    struct Changes {
        std::optional<QString> content;
        std::optional<Timestamp> updatedAt;
        std::optional<QStringList> tags;
        std::optional<QStringList> categories;
        std::optional<QList<ImageData>> images;
        std::optional<QList<LinkData>> links;
        std::optional<QString> transcription;
        std::optional<bool> isDeleted;
        std::optional<bool> isArchived;
        std::optional<bool> isPinned;
        std::optional<QString> formattedTranscript;
        std::optional<QString> deviceId;
        std::optional<QString> filename;
        std::optional<Timestamp> aiGeneratedAt;
        std::optional<QString> contentSnapshot;
        std::optional<QStringList> agentTrace;
    };

    explicit Entry(QString content, Fields fields = {});
    // An empty value for containers and meta-types: no id, invalid times. Not a note.
    Entry() = default;

    Entry copyWith(const Changes& changes) const;

    const QString& id() const { return m_id; }
    const QString& content() const { return m_content; }
    const Timestamp& createdAt() const { return m_createdAt; }
    const Timestamp& updatedAt() const { return m_updatedAt; }
    const QStringList& tags() const { return m_tags; }
    const QStringList& categories() const { return m_categories; }
    const QList<ImageData>& images() const { return m_images; }
    const QList<LinkData>& links() const { return m_links; }
    const std::optional<double>& latitude() const { return m_latitude; }
    const std::optional<double>& longitude() const { return m_longitude; }
    const std::optional<QString>& placeName() const { return m_placeName; }
    const std::optional<QString>& audioPath() const { return m_audioPath; }
    const std::optional<QString>& transcription() const { return m_transcription; }
    const std::optional<int>& audioDuration() const { return m_audioDuration; }
    bool isDeleted() const { return m_isDeleted; }
    bool isArchived() const { return m_isArchived; }
    bool isPinned() const { return m_isPinned; }
    const std::optional<QString>& linkContent() const { return m_linkContent; }
    const std::optional<QString>& formattedTranscript() const { return m_formattedTranscript; }
    const std::optional<QString>& deviceId() const { return m_deviceId; }
    const std::optional<QString>& filename() const { return m_filename; }
    const std::optional<Timestamp>& aiGeneratedAt() const { return m_aiGeneratedAt; }
    const std::optional<QString>& contentSnapshot() const { return m_contentSnapshot; }
    const QStringList& agentTrace() const { return m_agentTrace; }
    const std::optional<QString>& foreignHeader() const { return m_foreignHeader; }

    // Derived values, computed on each call.
    bool hasAudio() const;
    bool hasTranscription() const;
    bool hasFormattedTranscript() const;
    std::optional<QString> imageText() const;
    bool hasImageText() const;
    QStringList imageLabels() const;
    bool hasImageLabels() const;
    std::optional<QString> imageDescription() const;
    bool hasImageDescription() const;
    QStringList imagePaths() const;
    std::optional<QString> effectiveLinkContent() const;
    bool hasLinkContent() const;
    bool hasCheckboxes() const;
    int totalChecklistItems() const;
    int checkedCount() const;
    double checklistProgress() const;

    // Flips the index-th (0-based) checkbox line ("- [ ] ", "- [x] ", "- [X] " at the first column);
    // an index past the last one gives the content unchanged.
    static QString toggleCheckbox(const QString& content, int index);

    // The note as handed to the JSON writer (not the file format).
    nlohmann::ordered_json toJson() const;

    // "Entry(id: …, tags: [..], categories: [..], hasLocation: …, images: n, links: n)", for logs.
    QString toString() const;

private:
    QString m_id;
    QString m_content;
    Timestamp m_createdAt;
    Timestamp m_updatedAt;
    QStringList m_tags;
    QStringList m_categories;
    QList<ImageData> m_images;
    QList<LinkData> m_links;
    std::optional<double> m_latitude;
    std::optional<double> m_longitude;
    std::optional<QString> m_placeName;
    std::optional<QString> m_audioPath;
    std::optional<QString> m_transcription;
    std::optional<int> m_audioDuration;
    bool m_isDeleted = false;
    bool m_isArchived = false;
    bool m_isPinned = false;
    std::optional<QString> m_linkContent;
    std::optional<QString> m_formattedTranscript;
    std::optional<QString> m_deviceId;
    std::optional<QString> m_filename;
    std::optional<Timestamp> m_aiGeneratedAt;
    std::optional<QString> m_contentSnapshot;
    QStringList m_agentTrace;
    std::optional<QString> m_foreignHeader;
};

// Carried in the detail screen's result map ({"action": "trashed", "entry": <note>}).
Q_DECLARE_METATYPE(Entry)
