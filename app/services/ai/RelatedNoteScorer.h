#pragma once
// Related-note scoring as set arithmetic over words: 0.6 × Jaccard of the categories plus 0.4 × Jaccard
// of the token sets (tags, categories and the first 25 significant content words). One scorer is made
// per note and scores any number of candidates without building a hash set for each.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

class RelatedNoteScorer {
public:
    static constexpr double threshold = 0.12;
    static constexpr int maxContentWords = 25;

    RelatedNoteScorer(const QStringList& tags, const QStringList& categories, const QString& content);

    // The note's distinct tokens and lower-cased categories, sorted.
    const std::vector<QString>& tokens() const { return m_tokens; }
    const std::vector<QString>& categories() const { return m_categories; }

    double score(const QStringList& tags, const QStringList& categories, const QString& content) const;

    // The lower-cased content's runs of four or more ASCII letters between ASCII word boundaries, stop
    // words dropped, at most the first 25 (repeats count towards them).
    static QStringList significantWords(const QString& content);

private:
    std::vector<QString> m_tokens;
    std::vector<QString> m_categories;
};
