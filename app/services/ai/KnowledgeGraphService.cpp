#include "KnowledgeGraphService.h"

#include "RelatedNoteScorer.h"
#include "platform/Console.h"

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
                       .arg(scorer.tokens().size())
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
