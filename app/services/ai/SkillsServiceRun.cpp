// Running a skill through the model and reading a tags answer.

#include "SkillsService.h"

#include "utils/AppLogger.h"

namespace {
// Number of UTF-16 units of note text that one prompt may carry. A single note gets all of it, and
// several notes split it evenly.
constexpr qsizetype kRunBudget = 3000;

void skillsLog(const QString& message) {
    AppLogger::instance().info(QStringLiteral("SkillsService"), message);
}
} // namespace

QString SkillsService::cutWithEllipsis(const QString& text, qsizetype limit) {
    // A text that fits comes back unchanged, with no ellipsis.
    if (text.size() <= limit) return text;
    qsizetype n = limit;
    // Steps back one unit when the cut would fall between a surrogate pair. For example, with
    // limit 5 and units 4 and 5 forming one pair, only four units are kept before "...". Reading
    // at(n) is in range because the text is longer than the limit here.
    if (n > 0 && text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate()) --n;
    return text.left(n) + QStringLiteral("...");
}

QString SkillsService::promptDate(const Timestamp& t) {
    QString iso = t.toIso();
    const qsizetype tee = iso.indexOf(QLatin1Char('T'));
    // Only the first 'T', the date-time separator of the ISO form, becomes a space.
    if (tee >= 0) iso[tee] = QLatin1Char(' ');
    return iso;
}

QCoro::Task<AiTextResult> SkillsService::executeSkillRaw(Skill skill, QList<Entry> notes) {
    // An empty note list is rejected before the model's availability is asked.
    if (notes.isEmpty()) co_return AiTextResult{std::nullopt, QStringLiteral("No entries provided")};
    skillsLog(QStringLiteral("Running skill \"%1\" on %2 note(s) (raw)").arg(skill.name()).arg(notes.size()));

    const AiAvailability availability = co_await OnDeviceAiService::instance().isAvailable();
    if (!availability.available) {
        const QString reason = availability.error.value_or(
            QStringLiteral("On-device AI not available. Skills require Gemini Nano."));
        co_return AiTextResult{std::nullopt, reason};
    }
    // Both a standard exception and any other throw are logged and turned into an error result, so
    // a failing run reaches the caller as text rather than as an exception.
    try {
        AiTextResult r = co_await _runSkill(skill, notes);
        co_return r;
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        skillsLog(QStringLiteral("Skill execution error: ") + error);
        co_return AiTextResult{std::nullopt, error};
    } catch (...) {
        skillsLog(QStringLiteral("Skill execution error: unknown error"));
        co_return AiTextResult{std::nullopt, QStringLiteral("unknown error")};
    }
}

QCoro::Task<AiTextResult> SkillsService::_runSkill(Skill skill, QList<Entry> notes) {
    QString prompt;
    if (skill.inputType() == SkillInputType::multi) {
        // The budget is shared equally; the remainder of the division is dropped.
        const qsizetype share = kRunBudget / notes.size();
        QStringList blocks;
        // Notes are numbered from 1 in their list order. With 7 notes each gets 3000 / 7 = 428
        // units.
        for (qsizetype i = 0; i < notes.size(); ++i)
            blocks << QStringLiteral("--- Note %1 ---\n").arg(i + 1) +
                          cutWithEllipsis(notes[i].content(), share);
        prompt = skill.buildPrompt(blocks.join(QStringLiteral("\n\n")));
    } else {
        // A single-input skill reads only the first note and ignores the rest. Its title argument
        // is the first line of the already shortened text.
        const Entry& note = notes.first();
        const QString text = cutWithEllipsis(note.content(), kRunBudget);
        prompt = skill.buildPrompt(text, text.section(QLatin1Char('\n'), 0, 0), note.tags(),
                                   promptDate(note.createdAt()));
    }

    const AiTextResult answer = co_await OnDeviceAiService::instance().executeSkill(prompt);
    // A present but empty answer counts as a failure. The service's own error is preferred, and
    // the fixed message is used only when the service gave none.
    if (answer.text && !answer.text->isEmpty()) co_return AiTextResult{answer.text, std::nullopt};
    co_return AiTextResult{std::nullopt, answer.error.value_or(QStringLiteral("AI returned empty result"))};
}

ParsedTags SkillsService::parseTagsOutput(const QString& output) {
    ParsedTags parsed;
    // Splits on commas, trims each piece and drops empty ones. Only tags are lower-cased;
    // categories keep their case.
    const auto pieces = [](const QString& rest, bool lower) {
        QStringList out;
        for (const QString& piece : rest.trimmed().split(QLatin1Char(','))) {
            const QString p = lower ? piece.trimmed().toLower() : piece.trimmed();
            if (!p.isEmpty()) out << p;
        }
        return out;
    };
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const QString lower = line.toLower();
        // The prefix is matched without regard to case. The offsets 5 and 11 are the lengths of
        // "tags:" and "categories:". Repeated lines add to the lists, and duplicates are kept.
        if (lower.startsWith(QStringLiteral("tags:")))
            parsed.tags += pieces(line.mid(5), true);
        else if (lower.startsWith(QStringLiteral("categories:")))
            parsed.categories += pieces(line.mid(11), false);
    }
    return parsed;
}

ParsedTags SkillsService::tagsFromAnswer(const QString& output) {
    const ParsedTags parsed = parseTagsOutput(output);
    // Tags and categories are bounded separately, each by the same rule.
    return {OnDeviceAiService::boundedList(parsed.tags), OnDeviceAiService::boundedList(parsed.categories)};
}

SkillsService& SkillsService::instance() {
    // Built on the first call.
    static SkillsService service;
    return service;
}
