#pragma once
// Choosing the notes a question is asked over: the question's keywords, each note's score with the
// fixed weights, the five best notes (or the three newest when none scores), and the text each
// chosen note is given to the model as. Matching is by substring on lower-cased text; keywords
// hold only ASCII letters, digits and underscores, so texts are compared in a byte form in which
// exactly the characters that lower-case to ASCII appear as ASCII (see LoweredText).

#include "models/Entry.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

// A text lower-cased as QString::toLower would, with every character outside ASCII kept as one
// byte no keyword holds: a keyword occurs in it exactly when it occurs in the lower-cased text.
class LoweredText {
public:
    static void fromUtf8(std::string_view utf8, std::string& out);
    static std::string of(const QString& text);
};

// The best notes offered to it: at most five, score above 0, highest first, the smaller handle
// first among equal scores (handles are list positions or row ids).
class RelevantPicker {
public:
    static constexpr int kMost = 5;
    void offer(qint64 handle, double score);
    void merge(const RelevantPicker& other);
    std::vector<qint64> best() const;

private:
    struct Offer {
        double score;
        qint64 handle;
    };
    std::vector<Offer> _kept;
};

class AskScoring {
public:
    static constexpr int kFallback = 3;
    static constexpr int kContentLimit = 400;
    static constexpr int kImageTextLimit = 100;

    static QStringList _extractKeywords(const QString& question);
    static double _scoreEntry(const Entry& note, const QStringList& keywords);
    // The lowered fields of one note (tags and the like joined by commas, which no keyword holds).
    static double scoreLowered(const std::vector<std::string>& keywords, std::string_view content,
                               std::string_view tags, std::string_view categories, std::string_view imageText,
                               std::string_view imageLabels);
    static QList<Entry> _getRelevantEntries(const QString& question, const QList<Entry>& notes);
    static QString _truncateContent(const QString& text, int n);
    // What the model is given of one note.
    static QString contextText(const Entry& note);

    struct Choice {
        qsizetype notesRead = 0;
        QList<Entry> chosen;
        QStringList contexts;
    };
    // The notes of the index not in the trash (archived and skill notes too), scored on a worker
    // thread, and the chosen ones' texts: everything before the model request. Failures reach the
    // caller.
    static QCoro::Task<Choice> chooseForQuestion(QString question);
};
