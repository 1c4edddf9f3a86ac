#pragma once
// What applying a skill's output came to: the changed or created note, or the error text.

#include "models/Entry.h"

#include <QString>

#include <optional>

struct SkillResult {
    bool success = false;
    std::optional<QString> error;
    std::optional<Entry> entry;
    bool isNewNote = false;

    static SkillResult failure(const QString& message) {
        return SkillResult{false, message, std::nullopt, false};
    }
};
