#pragma once
// What a note card shows, worked out from the note alone: the plain-text preview, the title, the
// body under the title and the processing label. Pure functions, so the card's look can be checked
// without a widget; the card computes them once per note.

#include "models/Entry.h"

#include <QList>
#include <QString>

// The four pending-work answers a card watches; text recognition and image labels are one answer.
struct EntryCardPending {
    bool transcription = false;
    bool ocrOrLabels = false;
    bool linkContent = false;
    bool tags = false;

    bool any() const { return transcription || ocrOrLabels || linkContent || tags; }
    bool operator==(const EntryCardPending&) const = default;

    // The answers EntryProvider gives now for the note `entryId`.
    static EntryCardPending of(const QString& entryId);
};

namespace EntryCardText {

// Markdown marks removed, the lines joined into one line, trimmed.
QString plainPreview(const QString& text);

// A non-empty audio path, or the tag "voice".
bool isVoice(const Entry& entry);
// Image paths, the first not a re-indexing placeholder.
bool hasPicture(const Entry& entry);
bool isChecklist(const Entry& entry);
// True for a line that begins "- [ ] ", "- [x] " or "- [X] "; `ticked` tells which.
bool isChecklistLine(const QString& line, bool* ticked = nullptr);

// The first line with text as plain preview (a checklist line without its box). Empty when no line
// has text.
QString contentTitle(const QString& content);
// contentTitle, or "Voice Note" for a voice note and "Untitled" for a note without a picture; a
// picture note without text keeps an empty title.
QString title(const Entry& entry);

struct ChecklistItem {
    QString text;
    bool ticked = false;
    bool operator==(const ChecklistItem&) const = default;
};

// The one block under the title.
struct Body {
    enum class Kind { none, voice, checklist, text };
    Kind kind = Kind::none;
    QString preview;            // voice and text
    QList<ChecklistItem> items; // checklist: the first two items
    double progress = 0;        // checklist: ticked share of all items
    bool operator==(const Body&) const = default;
};
Body body(const Entry& entry);

// "Transcribing…", "Analyzing…", "Fetching…" or "Categorizing…", the first that applies; empty when
// nothing is pending.
QString processingLabel(const EntryCardPending& pending);

// What a screen reader says for the card: "Packing, Jun 2", "Voice Note, Jun 4, pinned",
// "Call the plumber, voice note, Jun 4"; a picture note without text is a "Picture note".
QString spokenName(const QString& title, const QString& date, bool voice, bool pinned);

} // namespace EntryCardText
