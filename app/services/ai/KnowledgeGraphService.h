#pragma once
// Finds the notes that share a note's categories, tags and words, and keeps links to them in the
// note's own link list as EntryLink URLs. No model is involved: plain set arithmetic.

#include "models/Entry.h"
#include "models/EntryLink.h"
#include "models/LinkData.h"
#include "platform/Async.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

class KnowledgeGraphService {
public:
    static constexpr int maxRelated = 5;

    static KnowledgeGraphService& instance();

    // Up to five (candidate, score) pairs at or above the threshold, best first. The note itself and
    // deleted or archived candidates are never related.
    QList<QPair<Entry, double>> findRelated(const Entry& note, const QList<Entry>& candidates) const;

    // Stores links to the related notes when the set of linked notes changes; returns the note as it
    // now is (with the new links even when storing them failed).
    QCoro::Task<Entry> updateRelationships(Entry note, QList<Entry> candidates);
    // The note's links with those to related notes brought up to date, or nothing when the set of
    // linked notes stays as it is. Stores nothing: for a caller that saves the links with more.
    std::optional<QList<LinkData>> relatedLinks(const Entry& note, const QList<Entry>& candidates) const;

    static bool isCrossNoteLink(const LinkData& link) { return EntryLink::isEntryLink(link.url()); }
    static std::optional<QString> extractNoteId(const LinkData& link) {
        return EntryLink::idFrom(link.url());
    }
};
