#pragma once
// The topic digest's state and operations: the topic's live notes, the header's statistics line,
// and "Summarize in one note" (a multi-note skill over all of them, its output offered as one new
// note). The sheet (TopicDigestSheet) draws this state and forwards the person's clicks.

#include "models/Entry.h"
#include "models/Skill.h"
#include "ui/MessageBar.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <functional>
#include <optional>

class TopicDigestController : public QObject {
    Q_OBJECT
public:
    explicit TopicDigestController(QString topic, QObject* parent = nullptr);

    const QString& topic() const { return _topic; }
    // Asks the index once; nothing reloads it while the sheet is open.
    QCoro::Task<void> load();
    // Empty while loading.
    QString statisticsLine() const;
    bool showsSummarize() const { return _entries && _entries->size() >= 2; }
    QCoro::Task<void> summarize();
    // The sheet has closed: awaited steps stop touching it.
    void dispose() { _shown = false; }

    using ApplyAction = std::function<QCoro::Task<void>(QString text, SkillOutputType type)>;
    // The result sheet's apply action for a run over the listed notes: the whole stored note of the
    // first one is read afresh by its id. Throws with the text the result sheet shows.
    static QCoro::Task<void> applyToFirstNote(Skill skill, Entry listedFirst, QString text,
                                              SkillOutputType type);

    // What the sheet does for the controller; set by the sheet, or by tests.
    std::function<QCoro::Task<std::optional<Skill>>(QList<Skill> skills, int noteCount)> pickSkill;
    std::function<void()> closeSheet;
    std::function<void(MessageBar bar)> message;
    std::function<QCoro::Task<void>(QString output, QString skillName, ApplyAction apply)> showResult;

    std::optional<QList<Entry>> _entries;
    bool _running = false;

signals:
    void changed();

private:
    // The notes of the list read whole (the index's copies hold only the first 500 characters); a
    // note gone meanwhile is left out.
    QCoro::Task<QList<Entry>> _wholeNotes(QList<Entry> listed);
    QString _topic;
    bool _shown = true;
};
