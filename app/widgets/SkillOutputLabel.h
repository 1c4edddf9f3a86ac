#pragma once
// What a skill does with its output, as the skill lists and pickers say it ("Appends", "New note").

#include "models/Skill.h"

#include <QString>

QString skillOutputLabel(SkillOutputType type);
