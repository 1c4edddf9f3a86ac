#pragma once
// The picker of a multi-note skill: a bottom sheet titled "Run Skill on <n> Notes" with one row a
// skill (a sparkle for a built-in one, a person for the user's own, the name, the description on one
// line, and what the skill does with its output). A row closes the sheet with its skill.

#include "models/Skill.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <optional>

QCoro::Task<std::optional<Skill>> pickMultiSkill(QWidget* context, QList<Skill> skills, int noteCount);

class MultiSkillPicker : public QWidget {
    Q_OBJECT
public:
    MultiSkillPicker(const QList<Skill>& skills, int noteCount, QWidget* parent = nullptr);
};
