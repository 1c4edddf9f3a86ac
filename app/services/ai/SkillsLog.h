#pragma once
// The skills' lines in the application log (level info, tag "SkillsService").

#include <QString>

void skillsLog(const QString& message);
