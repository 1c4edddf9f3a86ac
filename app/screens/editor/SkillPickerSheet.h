#pragma once
// The sheet that picks the skill to run on the editor's text: a title and one row a skill (its
// icon, name, one line of description and a chip naming what its output does). It opens at half
// the window's height and drags between 0.3 and 0.85 of it.

#include "models/Skill.h"

#include <QCoroTask>
#include <QList>

#include <optional>

class QWidget;

// Nothing when the sheet was dismissed.
QCoro::Task<std::optional<Skill>> pickSkill(QWidget* context, QList<Skill> skills);
