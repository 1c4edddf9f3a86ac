/*
 * Turns a question into lower-cased ASCII keywords, scores notes by which of their fields contain
 * each keyword, and keeps the best few. Two paths share the scoring. _getRelevantEntries scores
 * in-memory Entries by list position, while chooseForQuestion streams index rows through one
 * ChoiceVisitor per range, and ChoiceVisitor::pick merges the ranges. Both compare texts in the
 * LoweredText byte form, built from UTF-8 by fromUtf8 or from a QString by of, which yield the
 * same bytes for the same well-formed text. When nothing scores, both paths fall back to three
 * notes.
 */
#include "AskScoring.h"

#include "services/ai/SkillsService.h"
#include "services/store/IndexScan.h"

#include <QSet>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Any character outside ASCII: no keyword holds it, so it only keeps its neighbours apart.
constexpr char kOther = char(0x80);

// Built once, on first use. _extractKeywords drops any word found here, so every entry is already
// lower case to match its lowered words.
const QSet<QString>& stopWords() {
    static const QSet<QString> words = [] {
        const char* list[] = {
            "a",       "an",        "the",    "is",     "are",    "was",       "were",    "be",
            "been",    "being",     "have",   "has",    "had",    "do",        "does",    "did",
            "will",    "would",     "could",  "should", "may",    "might",     "must",    "shall",
            "can",     "need",      "dare",   "ought",  "used",   "to",        "of",      "in",
            "for",     "on",        "with",   "at",     "by",     "from",      "as",      "into",
            "through", "during",    "before", "after",  "above",  "below",     "between", "under",
            "again",   "further",   "then",   "once",   "here",   "there",     "when",    "where",
            "why",     "how",       "all",    "each",   "few",    "more",      "most",    "other",
            "some",    "such",      "no",     "nor",    "not",    "only",      "own",     "same",
            "so",      "than",      "too",    "very",   "just",   "and",       "but",     "if",
            "or",      "because",   "until",  "while",  "about",  "what",      "which",   "who",
            "whom",    "this",      "that",   "these",  "those",  "am",        "i",       "me",
            "my",      "myself",    "we",     "our",    "ours",   "ourselves", "you",     "your",
            "yours",   "yourself",  "he",     "him",    "his",    "himself",   "she",     "her",
            "hers",    "herself",   "it",     "its",    "itself", "they",      "them",    "their",
            "theirs",  "themselves"};
        QSet<QString> s;
        for (const char* w : list)
            s.insert(QString::fromLatin1(w));
        return s;
    }();
    return words;
}

bool keywordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// Lists are joined with commas, which no keyword contains, so a keyword can match inside one item
// but never across two.
std::string joinedLowered(const QStringList& parts) {
    return LoweredText::of(parts.join(QLatin1Char(',')));
}

bool has(std::string_view text, const std::string& keyword) {
    return text.find(keyword) != std::string_view::npos;
}

// One range of the pass over the index: scores each row as its index copy would score, and keeps
// the newest rows for a question that nothing matches.
class ChoiceVisitor : public IndexScanVisitor {
public:
    explicit ChoiceVisitor(std::shared_ptr<const std::vector<std::string>> keywords)
        : _keywords(std::move(keywords)) {}
    // Every row competes for the newest three, even when there are no keywords. The lowering
    // buffers are members, so their capacity is reused from row to row. Image labels are passed
    // empty, so on this path they add nothing.
    void visit(const IndexScanRow& row) override {
        _keepIfNewer(row.createdAt, row.rowid);
        if (_keywords->empty()) return;
        LoweredText::fromUtf8(row.content, _content);
        LoweredText::fromUtf8(row.tags, _tags);
        LoweredText::fromUtf8(row.categories, _categories);
        LoweredText::fromUtf8(row.imageText, _imageText);
        picker.offer(row.rowid,
                     AskScoring::scoreLowered(*_keywords, _content, _tags, _categories, _imageText, {}));
    }
    // The best rows of all ranges, else the newest.
    static std::vector<qint64> pick(const IndexScan::Visitors& ranges) {
        // The casts rely on every visitor coming from chooseForQuestion's make. Merging is exact:
        // any row in the overall top five is also in its own range's top five, and ordering by
        // score, then handle, is total.
        RelevantPicker best;
        ChoiceVisitor newest(nullptr);
        for (const auto& r : ranges) {
            const auto& range = static_cast<const ChoiceVisitor&>(*r);
            best.merge(range.picker);
            for (const Newest& n : range._newest)
                newest._keepIfNewer(n.createdAt, n.rowid);
        }
        std::vector<qint64> out = best.best();
        if (out.empty())
            for (const Newest& n : newest._newest)
                out.push_back(n.rowid);
        return out;
    }

    RelevantPicker picker;

private:
    struct Newest {
        std::string createdAt;
        qint64 rowid;
    };
    // Newest first by the stored time's bytes, as the index orders them; the smaller row id first
    // among equal times.
    void _keepIfNewer(std::string_view createdAt, qint64 rowid) {
        // A sorted list capped at kFallback, kept like RelevantPicker::offer. For example, with
        // times t3 > t2 > t1 kept, a new row at t2 with a smaller row id goes before the old t2,
        // and t1 drops off.
        const auto before = [&](const Newest& n) {
            return createdAt > n.createdAt || (createdAt == n.createdAt && rowid < n.rowid);
        };
        if (_newest.size() == size_t(AskScoring::kFallback) && !before(_newest.back())) return;
        _newest.insert(std::find_if(_newest.begin(), _newest.end(), before),
                       Newest{std::string(createdAt), rowid});
        if (_newest.size() > size_t(AskScoring::kFallback)) _newest.pop_back();
    }
    std::shared_ptr<const std::vector<std::string>> _keywords;
    std::vector<Newest> _newest;
    std::string _content, _tags, _categories, _imageText;
};

} // namespace

void LoweredText::fromUtf8(std::string_view utf8, std::string& out) {
    // Each branch writes at most as many bytes as it consumes, so the output never outgrows this
    // buffer; it is trimmed to n at the end.
    out.resize(utf8.size() + utf8.size() / 2);
    size_t n = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t size = utf8.size();
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    for (size_t i = 0; i < size;) {
        // Eight ASCII bytes at a time: each of A-Z gets its 0x20 bit.
        if (i + 8 <= size) {
            uint64_t x;
            std::memcpy(&x, s + i, 8);
            if ((x & highs) == 0) {
                // Adding 0x3F to a byte sets its high bit exactly when the byte is at least 'A';
                // adding 0x25 does so exactly when it is above 'Z'. No byte carries into the next,
                // because all are below 0x80. For example, 'M' (0x4D) gives 0x8C and 0x72, so it
                // gains 0x20 and becomes 'm', while '[' (0x5B) gives 0x80 in the second sum and
                // stays as it is.
                const uint64_t atLeastA = x + (0x80 - 'A') * ones;
                const uint64_t aboveZ = x + (0x7F - 'Z') * ones;
                x |= ((atLeastA & ~aboveZ) & highs) >> 2;
                std::memcpy(out.data() + n, &x, 8);
                n += 8;
                i += 8;
                continue;
            }
        }
        const unsigned char b = s[i];
        if (b < 0x80) {
            out[n++] = (b >= 'A' && b <= 'Z') ? char(b + 32) : char(b);
            ++i;
        } else if (b == 0xC4 && i + 1 < size && s[i + 1] == 0xB0) {
            // U+0130 lower-cases to "i" and a combining dot.
            out[n++] = 'i';
            out[n++] = kOther;
            i += 2;
        } else if (b == 0xE2 && i + 2 < size && s[i + 1] == 0x84 && s[i + 2] == 0xAA) {
            // The Kelvin sign lower-cases to "k".
            out[n++] = 'k';
            i += 3;
        } else {
            // One mark a character: its continuation bytes add none.
            if ((b & 0xC0) != 0x80 || n == 0 || out[n - 1] != kOther) out[n++] = kOther;
            ++i;
        }
    }
    out.resize(n);
}

std::string LoweredText::of(const QString& text) {
    std::string out;
    out.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        // A pair makes one character, and one mark.
        if (QChar::isLowSurrogate(u) && i > 0 && text.at(i - 1).isHighSurrogate()) continue;
        if (u < 0x80)
            out += (u >= 'A' && u <= 'Z') ? char(u + 32) : char(u);
        else if (u == 0x0130)
            out += {'i', kOther};
        else if (u == 0x212A)
            out += 'k';
        else
            out += kOther;
    }
    return out;
}

void RelevantPicker::offer(qint64 handle, double score) {
    // A score of zero or less is never kept, so a note that matches no keyword cannot be chosen.
    if (score <= 0) return;
    const auto before = [&](const Offer& o) {
        return score > o.score || (score == o.score && handle < o.handle);
    };
    if (_kept.size() == size_t(kMost) && !before(_kept.back())) return;
    _kept.insert(std::find_if(_kept.begin(), _kept.end(), before), Offer{score, handle});
    if (_kept.size() > size_t(kMost)) _kept.pop_back();
}

void RelevantPicker::merge(const RelevantPicker& other) {
    // Re-offering applies the same cap and order, so merging keeps the five best of both pickers
    // together.
    for (const Offer& o : other._kept)
        offer(o.handle, o.score);
}

std::vector<qint64> RelevantPicker::best() const {
    std::vector<qint64> out;
    for (const Offer& o : _kept)
        out.push_back(o.handle);
    return out;
}

QStringList AskScoring::_extractKeywords(const QString& question) {
    QString lower = question.toLower();
    for (QChar& c : lower)
        if (!keywordChar(c) && !c.isSpace()) c = QLatin1Char(' ');
    QStringList out;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= lower.size(); ++i) {
        const bool space = i == lower.size() || lower.at(i).isSpace();
        if (!space && start < 0) start = i;
        if (space && start >= 0) {
            const QString word = lower.mid(start, i - start);
            if (word.size() >= 2 && !stopWords().contains(word)) out << word;
            start = -1;
        }
    }
    return out;
}

double AskScoring::scoreLowered(const std::vector<std::string>& keywords, std::string_view content,
                                std::string_view tags, std::string_view categories,
                                std::string_view imageText, std::string_view imageLabels) {
    // Each field counts once per keyword, however often the keyword occurs. For example, the
    // keywords trip and paris against content "trip to paris" and tags "travel,paris" score 1 + 1
    // + 3 = 5.
    double score = 0;
    for (const std::string& k : keywords) {
        if (has(content, k)) score += 1;
        if (has(tags, k)) score += 3;
        if (has(categories, k)) score += 4;
        if (has(imageText, k)) score += 1.5;
        if (has(imageLabels, k)) score += 2.5;
    }
    return score;
}

double AskScoring::_scoreEntry(const Entry& note, const QStringList& keywords) {
    // With no keywords, every note scores 0, so none is offered and the fallback applies.
    if (keywords.isEmpty()) return 0;
    std::vector<std::string> k;
    for (const QString& w : keywords)
        k.push_back(w.toStdString());
    return scoreLowered(
        k, LoweredText::of(note.content()), joinedLowered(note.tags()), joinedLowered(note.categories()),
        LoweredText::of(note.imageText().value_or(QString())), joinedLowered(note.imageLabels()));
}

QList<Entry> AskScoring::_getRelevantEntries(const QString& question, const QList<Entry>& notes) {
    if (notes.isEmpty()) return {};
    const QStringList keywords = _extractKeywords(question);
    RelevantPicker picker;
    for (qsizetype i = 0; i < notes.size(); ++i)
        picker.offer(i, _scoreEntry(notes[i], keywords));
    QList<Entry> out;
    for (const qint64 i : picker.best())
        out << notes[i];
    // The fallback is the first three notes in the order the list was given.
    if (out.isEmpty()) out = notes.mid(0, kFallback);
    return out;
}

QString AskScoring::_truncateContent(const QString& text, int n) {
    return SkillsService::cutWithEllipsis(text, n);
}

QString AskScoring::contextText(const Entry& note) {
    QStringList lines;
    // Only non-empty fields add a line: content cut with cutWithEllipsis at kContentLimit, image
    // text at kImageTextLimit, tags and labels comma-separated, and a location when the note has a
    // place name.
    if (!note.content().isEmpty()) lines << _truncateContent(note.content(), kContentLimit);
    if (!note.tags().isEmpty()) lines << QStringLiteral("Tags: ") + note.tags().join(QStringLiteral(", "));
    const QStringList labels = note.imageLabels();
    if (!labels.isEmpty()) lines << QStringLiteral("Image contains: ") + labels.join(QStringLiteral(", "));
    const QString imageText = note.imageText().value_or(QString());
    if (!imageText.isEmpty())
        lines << QStringLiteral("Text in image: ") + _truncateContent(imageText, kImageTextLimit);
    if (note.placeName()) lines << QStringLiteral("Location: ") + *note.placeName();
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<AskScoring::Choice> AskScoring::chooseForQuestion(QString question) {
    // A single read-only keyword list is shared by every range's visitor; when it is empty, each
    // visitor only tracks the newest rows.
    auto keywords = std::make_shared<std::vector<std::string>>();
    for (const QString& k : _extractKeywords(question))
        keywords->push_back(k.toStdString());
    // Named locals: gcc 12 destroys a lambda passed straight to a coroutine call twice.
    std::function<std::shared_ptr<IndexScanVisitor>()> make = [keywords]() {
        return std::make_shared<ChoiceVisitor>(keywords);
    };
    std::function<std::vector<qint64>(const IndexScan::Visitors&)> pick = &ChoiceVisitor::pick;
    IndexScan::Outcome pass = co_await IndexScan::notInTrash(make, pick);
    Choice choice;
    choice.notesRead = pass.rows;
    choice.chosen = std::move(pass.picked);
    // contexts lines up with chosen: one text per chosen note, in the same order.
    for (const Entry& note : choice.chosen)
        choice.contexts << contextText(note);
    co_return choice;
}
