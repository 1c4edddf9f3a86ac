/*
 * Maps each SkillOutputType to its short label. A value outside the four cases falls through to an
 * empty string.
 */
#include "SkillOutputLabel.h"

QString skillOutputLabel(SkillOutputType type) {
    switch (type) {
    case SkillOutputType::append:
        return QStringLiteral("Appends");
    case SkillOutputType::replace:
        return QStringLiteral("Replaces");
    case SkillOutputType::newNote:
        return QStringLiteral("New note");
    case SkillOutputType::tags:
        return QStringLiteral("Updates tags");
    }
    return {};
}
