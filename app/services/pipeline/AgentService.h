#pragma once
// Writes each note's agent trace: the plan of pipeline steps made when a note is added, and one
// time-stamped line for every step that produces something. Also runs the relationship agent that
// keeps a note's links to related notes up to date.

#include "models/Entry.h"

#include <QCoroTask>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

class AgentService {
public:
    // A trace keeps only its newest lines, at most this many, each at most this many UTF-16 units
    // (a longer line keeps its start and ends in "…"): a note processed again at every edit for
    // years keeps a header of a few dozen kilobytes.
    static constexpr qsizetype maxTraceLines = 100;
    static constexpr qsizetype maxTraceLineLength = 1000;

    static AgentService& instance();

    // The steps the pipeline will take for the note; never empty. Logs the plan.
    QStringList planPipeline(const Entry& note) const;

    // Appends "<local ISO time>: <message>" to the trace and stores the note. The line is added to
    // the note as stored right now, so a late step never undoes what was saved since the caller read
    // it; a note that is gone or in the trash is not stored again. A failed store is logged and the
    // note with the new line comes back all the same.
    QCoro::Task<Entry> logStep(Entry note, QString message);

    // Brings the note's related-note links up to date against the candidates and, when it has any,
    // records how many.
    QCoro::Task<Entry> runRelationshipAgent(Entry note, QList<Entry> candidates);

    // All http(s) URLs in the text in order, repeats kept.
    static QStringList _extractUrls(const QString& text);
    static bool _isYouTubeUrl(const QString& url);

    // "<local ISO time>: <message>", cut to maxTraceLineLength.
    static QString traceLine(const QString& message);
    // The trace line of a step whose caller stores it together with the step's result, so that a
    // task writes its note once; logs the step as logStep does.
    static QString stepLine(const QString& noteId, const QString& message);
    // `trace` followed by `lines`, held to the bounds above.
    static QStringList extendedTrace(const QStringList& trace, const QStringList& lines);

private:
    AgentService() = default;
    static const QRegularExpression& _urlRegex();
};
