#include "RelatedNoteScorer.h"

#include <algorithm>
#include <array>

namespace {
using Token = RelatedNoteScorer::Token;

// Up to five lower-case ASCII letters packed into one number, so the stop words are looked up without
// comparing strings; 0 for anything else.
constexpr quint32 pack(QStringView w) {
    if (w.size() > 5) return 0;
    quint32 v = 0;
    for (QChar c : w) {
        if (c.unicode() < u'a' || c.unicode() > u'z') return 0;
        v = v * 32 + quint32(c.unicode() - u'a' + 1);
    }
    return v;
}

// Sorted by their packed value.
const std::array<quint32, 26>& stopWords() {
    static const std::array<quint32, 26> packed = [] {
        constexpr std::array<QStringView, 26> words{
            u"this", u"that",  u"with", u"have", u"will", u"from", u"they", u"been",  u"more",
            u"also", u"some",  u"were", u"than", u"when", u"what", u"your", u"into",  u"just",
            u"here", u"there", u"then", u"very", u"even", u"back", u"note", u"notes",
        };
        std::array<quint32, 26> p{};
        for (size_t i = 0; i < words.size(); ++i)
            p[i] = pack(words[i]);
        std::sort(p.begin(), p.end());
        return p;
    }();
    return packed;
}

bool isStopWord(QStringView word) {
    const quint32 p = pack(word);
    return p && std::binary_search(stopWords().begin(), stopWords().end(), p);
}

// A character of the content as lower-casing and then a regular expression without Unicode mode see
// it: 'a'–'z' for letters (the Kelvin sign lower-cases to k, and capital I with dot above to i
// followed by a combining dot, which ends the word), '0' for the other word characters (digits,
// underscore), 0 for the rest.
char16_t classify(char16_t c, bool& endsWord) {
    endsWord = false;
    if (c >= u'a' && c <= u'z') return c;
    if (c >= u'A' && c <= u'Z') return char16_t(c + 32);
    if ((c >= u'0' && c <= u'9') || c == u'_') return u'0';
    if (c == 0x212A) return u'k';
    if (c == 0x0130) {
        endsWord = true;
        return u'i';
    }
    return 0;
}

// Calls `take` with each significant word (lower-cased) until it returns false.
template <typename F> void forEachWord(const QString& text, F take) {
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    char16_t word[64];
    qsizetype i = 0;
    while (i < n) {
        bool ends = false;
        char16_t c = classify(p[i], ends);
        if (!c) {
            ++i;
            continue;
        }
        // A maximal run of word characters matches exactly when it is all letters, four or more.
        qsizetype len = 0;
        bool letters = true;
        while (true) {
            if (c == u'0') letters = false;
            if (letters && len < qsizetype(std::size(word))) word[len] = c;
            ++len;
            ++i;
            if (ends || i >= n) break;
            c = classify(p[i], ends);
            if (!c) break;
        }
        if (letters && len >= 4) {
            if (len > qsizetype(std::size(word))) {
                // A very long run: rebuild it from the text.
                QString longWord;
                for (qsizetype k = i - len; k < i; ++k) {
                    bool e = false;
                    longWord += QChar(classify(p[k], e));
                }
                if (!take(QStringView(longWord))) return;
            } else {
                const QStringView w(word, len);
                if (!isStopWord(w) && !take(w)) return;
            }
        }
    }
}

inline bool tokenLess(const Token& a, const Token& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    return a.text.compare(b.text) < 0;
}
inline bool tokenEqual(const Token& a, const Token& b) {
    return a.hash == b.hash && a.text == b.text;
}

void sortUnique(std::vector<Token>& v) {
    std::sort(v.begin(), v.end(), [](const Token& a, const Token& b) { return tokenLess(a, b); });
    v.erase(std::unique(v.begin(), v.end(), [](const Token& a, const Token& b) { return tokenEqual(a, b); }),
            v.end());
}

// Jaccard index of two sorted, distinct token lists.
double jaccard(const std::vector<Token>& a, const std::vector<Token>& b) {
    if (a.empty() || b.empty()) return 0.0;
    size_t i = 0, j = 0, common = 0;
    while (i < a.size() && j < b.size()) {
        if (tokenEqual(a[i], b[j])) {
            ++common;
            ++i;
            ++j;
        } else if (tokenLess(a[i], b[j])) {
            ++i;
        } else {
            ++j;
        }
    }
    return double(common) / double(a.size() + b.size() - common);
}

bool isAsciiLower(QStringView s) {
    for (QChar ch : s) {
        const char16_t c = ch.unicode();
        if (c >= 0x80 || (c >= u'A' && c <= u'Z')) return false;
    }
    return true;
}

// FNV-1a: the tokens are short, and the hash only orders them (equal hashes still compare the text).
Token tokenOf(QStringView s) {
    size_t h = 1469598103934665603ULL;
    for (QChar c : s)
        h = (h ^ c.unicode()) * 1099511628211ULL;
    return Token{h, s};
}
} // namespace

void RelatedNoteScorer::TokenSets::build(const QStringList& tags, const QStringList& cats,
                                         const QString& content) {
    // Views go to the caller's own strings when they are lower-case already, else to a lowered copy
    // kept here; QString data does not move when the list holding it grows.
    lowered.clear();
    const auto lowerView = [this](const QString& s) -> QStringView {
        if (isAsciiLower(s)) return s;
        lowered.append(s.toLower());
        return lowered.constLast();
    };
    tokens.clear();
    categories.clear();
    for (const QString& s : tags)
        tokens.push_back(tokenOf(lowerView(s)));
    for (const QString& s : cats) {
        tokens.push_back(tokenOf(lowerView(s)));
        categories.push_back(tokens.back());
    }

    // The words go into one buffer first; views are taken once it no longer grows.
    words.resize(0); // keeps its capacity, unlike clear()
    spans.clear();
    int count = 0;
    forEachWord(content, [&](QStringView w) {
        spans.emplace_back(words.size(), w.size());
        words.append(w);
        return ++count < maxContentWords;
    });
    for (const auto& [at, len] : spans)
        tokens.push_back(tokenOf(QStringView(words).mid(at, len)));
    sortUnique(tokens);
    sortUnique(categories);
}

RelatedNoteScorer::RelatedNoteScorer(const QStringList& tags, const QStringList& categories,
                                     const QString& content)
    : m_tags(tags)
    , m_categories(categories) {
    // Built from our own copies: the note's tokens may view into its tag strings.
    m_note.build(m_tags, m_categories, content);
}

double RelatedNoteScorer::score(const QStringList& tags, const QStringList& categories,
                                const QString& content) const {
    m_scratch.build(tags, categories, content);
    return 0.6 * jaccard(m_note.categories, m_scratch.categories) +
           0.4 * jaccard(m_note.tokens, m_scratch.tokens);
}

QStringList RelatedNoteScorer::significantWords(const QString& content) {
    QStringList words;
    forEachWord(content, [&](QStringView w) {
        words.append(w.toString());
        return words.size() < maxContentWords;
    });
    return words;
}
