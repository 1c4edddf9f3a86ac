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
    static AgentService& instance();

    // The steps the pipeline will take for the note; never empty. Logs the plan.
    QStringList planPipeline(const Entry& note) const;

    // All http(s) URLs in the text in order, repeats kept.
    static QStringList _extractUrls(const QString& text);
    static bool _isYouTubeUrl(const QString& url);

    // "<local ISO time>: <message>"
    static QString traceLine(const QString& message);

private:
    AgentService() = default;
    static const QRegularExpression& _urlRegex();
};
