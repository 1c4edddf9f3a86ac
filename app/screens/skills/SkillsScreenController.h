#pragma once
// The skills screen's state and operations: the list of skills (built-in and the person's own),
// creating one (a blank skill note opened in the editor), editing one in the editor, and deleting one
// after asking. The view (SkillsScreen) draws this state and forwards the person's clicks.

#include "models/Entry.h"
#include "models/Skill.h"
#include "ui/MessageBar.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <functional>
#include <optional>

class SkillsScreenController : public QObject {
    Q_OBJECT
public:
    explicit SkillsScreenController(QObject* parent = nullptr);

    QCoro::Task<void> _load();
    QCoro::Task<void> _createSkill();
    QCoro::Task<void> _editSkill(Skill skill);
    QCoro::Task<void> _deleteSkill(Skill skill);
    // The screen has gone: awaited steps stop touching it.
    void dispose() { _shown = false; }

    // The empty state only once a load has answered with no skill; a failed load shows its error.
    bool showsEmptyState() const { return !_isLoading && !_loadError && _skills.isEmpty(); }

    // What the view does for the controller; set by the view, or by tests.
    std::function<QCoro::Task<std::optional<QString>>()> askName; // none: cancelled
    std::function<QCoro::Task<bool>(QString title, QString text)> confirmDelete;
    std::function<QCoro::Task<void>(Entry note)> openEditor; // finishes when the editor closes
    std::function<void(MessageBar bar)> message;

    QList<Skill> _skills;
    bool _isLoading = true;
    std::optional<QString> _loadError;

signals:
    void changed();

private:
    void _fail(const QString& what, const std::exception& e);
    bool _shown = true;
};
