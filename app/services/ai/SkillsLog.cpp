/*
 * Prefixes each skills message with "[SkillsService] " and prints it to the console.
 */
#include "SkillsLog.h"

#include "platform/Console.h"

void skillsLog(const QString& message) {
    Console::print(QStringLiteral("[SkillsService] ") + message);
}
