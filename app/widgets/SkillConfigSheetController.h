#pragma once
// The state and actions of the skill configuration sheet: a copy of the skill note's tags (all of
// them, not only the setting tags) changed by the chips, the switch and the check boxes, and saved to
// the note on "Save". Tags the sheet adds go to the end; every other tag keeps its place.

#include "models/Entry.h"
#include "ui/MessageBar.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>

class SkillConfigSheetController : public QObject {
    Q_OBJECT
public:
    struct Choice {
        QString objectName;
        QString label;
        QString tag; // empty for "Append", which is the absence of the three output tags
    };
    // The four output chips, in row order.
    static const QList<Choice>& outputChoices();
    // The switch and the two check boxes, in layout order.
    static const Choice& multiNote();
    static const QList<Choice>& triggers();

    explicit SkillConfigSheetController(Entry entry, QObject* parent = nullptr);

    const QStringList& tags() const { return _tags; }
    bool saving() const { return _saving; }

    // The output tag the skill runs with, by the same precedence the skill is read with; empty is
    // "Append".
    QString _currentOutputTag() const;
    bool _has(const QString& tag) const { return _tags.contains(tag); }

    void _setOutputType(const QString& tag);
    void _toggle(const QString& tag, bool on);
    QCoro::Task<void> _save();

    // Whether the sheet is still up; the view hands in its guard. A running action's later steps
    // leave a sheet that has gone (closed, dragged down, the scrim clicked) alone.
    void setStillShown(std::function<bool()> check) { _stillShown = std::move(check); }
    void dispose() { _disposed = true; }
    bool shown() const { return !_disposed && (!_stillShown || _stillShown()); }

signals:
    void changed();
    // The save went through; the sheet closes with the note as written.
    void saved(const Entry& entry);
    void message(const MessageBar& bar);

private:
    Entry _entry;
    QStringList _tags;
    bool _saving = false;
    bool _disposed = false;
    std::function<bool()> _stillShown;
};
