#include "KnowledgeGraphService.h"

#include "RelatedNoteScorer.h"
#include "platform/Console.h"
#include "services/store/DatabaseService.h"
#include "utils/AppLogger.h"

#include <QSet>

#include <algorithm>

KnowledgeGraphService& KnowledgeGraphService::instance() {
    static KnowledgeGraphService service;
    return service;
}

QList<QPair<Entry, double>> KnowledgeGraphService::findRelated(const Entry& note,
                                                               const QList<Entry>& candidates) const {
    const RelatedNoteScorer scorer(note.tags(), note.categories(), note.content());

    QStringList shownCategories; // in the order first met, as the trace line has always shown them
    for (const QString& c : note.categories())
        if (const QString lower = c.toLower(); !shownCategories.contains(lower)) shownCategories << lower;
    Console::print(QStringLiteral("[REL]     findRelated %1: tokens=%2 cats={%3}")
                       .arg(note.id().left(8))
                       .arg(scorer.tokenCount())
                       .arg(shownCategories.join(QStringLiteral(", "))));

    QList<QPair<Entry, double>> kept;
    for (const Entry& candidate : candidates) {
        if (candidate.id() == note.id() || candidate.isDeleted() || candidate.isArchived()) continue;
        const double score = scorer.score(candidate.tags(), candidate.categories(), candidate.content());
        if (score >= RelatedNoteScorer::threshold) kept.append({candidate, score});
    }
    // Stable, so equal scores keep the candidates' order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (kept.size() > maxRelated) kept.erase(kept.begin() + maxRelated, kept.end());
    return kept;
}

std::optional<QList<LinkData>> KnowledgeGraphService::relatedLinks(const Entry& note,
                                                                   const QList<Entry>& candidates) const {
    auto& log = AppLogger::instance();
    const QString tag = QStringLiteral("KnowledgeGraphService");
    log.info(tag, QStringLiteral("Updating relationships for ") + note.id());

    const QList<QPair<Entry, double>> related = findRelated(note, candidates);
    if (related.isEmpty()) {
        // Links found earlier stay: a note that finds nothing now keeps what it had.
        log.info(tag, QStringLiteral("No related notes found for ") + note.id());
        return std::nullopt;
    }

    QList<LinkData> links;
    QSet<QString> oldIds;
    for (const LinkData& link : note.links()) {
        if (isCrossNoteLink(link))
            oldIds.insert(*extractNoteId(link));
        else
            links.append(link);
    }
    QSet<QString> newIds;
    const Timestamp now = Timestamp::nowLocal();
    for (const auto& [other, score] : related) {
        const QString firstLine = other.content().section(QLatin1Char('\n'), 0, 0);
        links.append(LinkData(
            EntryLink::urlFor(other.id()),
            {.title = firstLine.isEmpty() ? QStringLiteral("Related note") : firstLine, .fetchedAt = now}));
        newIds.insert(other.id());
    }
    // Only a change in which notes are linked is worth a write; order and titles are not.
    if (oldIds == newIds) return std::nullopt;
    return links;
}

QCoro::Task<Entry> KnowledgeGraphService::updateRelationships(Entry note, QList<Entry> candidates) {
    const std::optional<QList<LinkData>> links = relatedLinks(note, candidates);
    if (!links) co_return note;

    auto& log = AppLogger::instance();
    const QString tag = QStringLiteral("KnowledgeGraphService");
    QStringList relatedIds;
    for (const LinkData& link : *links)
        if (isCrossNoteLink(link)) relatedIds << *extractNoteId(link);
    const Entry updated = note.copyWith({.links = *links});
    try {
        co_await DatabaseService::instance().updateEntry(updated);
        log.info(tag, QStringLiteral("Stored %1 relationships for %2: %3")
                          .arg(relatedIds.size())
                          .arg(note.id(), relatedIds.join(QStringLiteral(", "))));
    } catch (const std::exception& e) {
        log.info(tag, QStringLiteral("Failed to persist relationships: ") + QString::fromUtf8(e.what()));
    }
    co_return updated;
}
