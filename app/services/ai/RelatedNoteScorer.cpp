#include "RelatedNoteScorer.h"

#include <algorithm>
#include <array>

namespace {
// Sorted, so a word is looked up without building a string.
constexpr std::array<QStringView, 26> kStopWords{
    u"also", u"back", u"been",  u"even", u"from", u"have", u"here", u"into",  u"just",
    u"more", u"note", u"notes", u"some", u"than", u"that", u"then", u"there", u"they",
    u"this", u"very", u"were",  u"what", u"when", u"will", u"with", u"your",
};

bool isStopWord(QStringView word) {
    return std::binary_search(kStopWords.begin(), kStopWords.end(), word,
                              [](QStringView a, QStringView b) { return a.compare(b) < 0; });
}

// Word characters as a regular expression without Unicode mode sees them.
bool isWordChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}
bool isLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Calls `take` with each matching word of an already lower-cased text until it returns false.
template <typename F> void forEachWord(const QString& lower, F take) {
    const char16_t* p = reinterpret_cast<const char16_t*>(lower.constData());
    const qsizetype n = lower.size();
    qsizetype i = 0;
    while (i < n) {
        if (!isWordChar(p[i])) {
            ++i;
            continue;
        }
        // A maximal run of word characters is one match exactly when it is all letters, four or more.
        const qsizetype start = i;
        bool letters = true;
        while (i < n && isWordChar(p[i])) {
            letters = letters && isLetter(p[i]);
            ++i;
        }
        if (letters && i - start >= 4) {
            const QStringView word(p + start, i - start);
            if (!isStopWord(word) && !take(word)) return;
        }
    }
}

void sortUnique(std::vector<QStringView>& v) {
    std::sort(v.begin(), v.end(), [](QStringView a, QStringView b) { return a.compare(b) < 0; });
    v.erase(std::unique(v.begin(), v.end(), [](QStringView a, QStringView b) { return a == b; }), v.end());
}

// Jaccard index of two sorted, distinct sequences.
template <typename A, typename B> double jaccard(const A& a, const B& b) {
    if (a.empty() || b.empty()) return 0.0;
    size_t i = 0, j = 0, common = 0;
    while (i < a.size() && j < b.size()) {
        const int c = QStringView(a[i]).compare(QStringView(b[j]));
        if (c == 0) {
            ++common;
            ++i;
            ++j;
        } else if (c < 0) {
            ++i;
        } else {
            ++j;
        }
    }
    return double(common) / double(a.size() + b.size() - common);
}

// Lower-cased lists and content kept alive while views into them are compared.
struct Lowered {
    QStringList tags, categories;
    QString content;
    std::vector<QStringView> tokens, cats;

    Lowered(const QStringList& t, const QStringList& c, const QString& text)
        : content(text.toLower()) {
        tags.reserve(t.size());
        for (const QString& s : t)
            tags.append(s.toLower());
        categories.reserve(c.size());
        for (const QString& s : c)
            categories.append(s.toLower());
        tokens.reserve(tags.size() + categories.size() + RelatedNoteScorer::maxContentWords);
        for (const QString& s : tags)
            tokens.emplace_back(s);
        for (const QString& s : categories) {
            tokens.emplace_back(s);
            cats.emplace_back(s);
        }
        int words = 0;
        forEachWord(content, [&](QStringView w) {
            tokens.push_back(w);
            return ++words < RelatedNoteScorer::maxContentWords;
        });
        sortUnique(tokens);
        sortUnique(cats);
    }
};
} // namespace

RelatedNoteScorer::RelatedNoteScorer(const QStringList& tags, const QStringList& categories,
                                     const QString& content) {
    const Lowered note(tags, categories, content);
    for (QStringView v : note.tokens)
        m_tokens.push_back(v.toString());
    for (QStringView v : note.cats)
        m_categories.push_back(v.toString());
}

double RelatedNoteScorer::score(const QStringList& tags, const QStringList& categories,
                                const QString& content) const {
    const Lowered other(tags, categories, content);
    return 0.6 * jaccard(m_categories, other.cats) + 0.4 * jaccard(m_tokens, other.tokens);
}

QStringList RelatedNoteScorer::significantWords(const QString& content) {
    const QString lower = content.toLower();
    QStringList words;
    forEachWord(lower, [&](QStringView w) {
        words.append(w.toString());
        return words.size() < maxContentWords;
    });
    return words;
}
