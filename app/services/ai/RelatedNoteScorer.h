#pragma once
// Related-note scoring as set arithmetic over words: 0.6 × Jaccard of the categories plus 0.4 × Jaccard
// of the token sets (tags, categories and the first 25 significant content words). One scorer is made
// per note and scores any number of candidates; it keeps scratch space between candidates, so one
// scorer serves one thread.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

class RelatedNoteScorer {
public:
    static constexpr double threshold = 0.12;
    static constexpr int maxContentWords = 25;

    RelatedNoteScorer(const QStringList& tags, const QStringList& categories, const QString& content);
    RelatedNoteScorer(const RelatedNoteScorer&) = delete;
    RelatedNoteScorer& operator=(const RelatedNoteScorer&) = delete;

    // Number of distinct tokens of the note.
    size_t tokenCount() const { return m_note.tokens.size(); }

    double score(const QStringList& tags, const QStringList& categories, const QString& content) const;

    // The lower-cased content's runs of four or more ASCII letters between ASCII word boundaries, stop
    // words dropped, at most the first 25 (repeats count towards them).
    static QStringList significantWords(const QString& content);

    struct Token {
        size_t hash;
        QStringView text;
    };
    // Lower-cased tokens of one note: views into its own storage, sorted by (hash, text), distinct.
    struct TokenSets {
        QStringList lowered; // lower-cased copies of tags and categories that were not lower-case
        QString words;       // the significant words, lower-cased, back to back
        std::vector<Token> tokens;
        std::vector<Token> categories;
        std::vector<std::pair<qsizetype, qsizetype>> spans; // of the words in `words`
        void build(const QStringList& tags, const QStringList& categories, const QString& content);
    };

private:
    QStringList m_tags;
    QStringList m_categories;
    TokenSets m_note;
    mutable TokenSets m_scratch;
};
