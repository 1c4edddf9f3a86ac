// The skill result sheet (preview, editing, busy, and as the editor opens it) and the skill
// configuration sheet, each over a plain page of the window.
#include "ScreenshotRegistry.h"
#include "platform/Async.h"
#include "ui/MessageBars.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"
#include "widgets/SkillConfigSheet.h"
#include "widgets/SkillResultSheet.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

const QString kResult = QStringLiteral("## Key points\n"
                                       "- The **offsite** moves to the second week of May\n"
                                       "- Budget for travel is approved, lodging is still open\n"
                                       "- Priya drafts the agenda by Friday\n"
                                       "\n"
                                       "Next steps\n"
                                       "1. Book the venue\n"
                                       "2. Send the invitations\n"
                                       "\n"
                                       "> Decisions still waiting: catering and the evening programme.");

// The screen behind the sheet.
class Page : public QWidget {
public:
    Page() {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 24);
        auto* title = new QLabel(QStringLiteral("Planning the spring offsite"), this);
        title->setFont(Theme::instance().font(TextStyle::headlineSmall));
        layout->addWidget(title);
        layout->addStretch(1);
        new MessageBars(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Theme::instance().colors().background);
    }
};

// An action that never finishes, so the busy row stays.
QCoro::Task<void> never() {
    Completion<void> held;
    co_await held;
}

QCoro::Task<void> failing() {
    throw std::runtime_error("Exception: Entry not found");
    co_return;
}

QWidget* resultSheet(SkillOutputType type, bool withInsert, const char* press = nullptr, bool fails = false) {
    auto* page = new Page;
    page->resize(1280, 800);
    SkillApply apply = [fails](QString, SkillOutputType) { return fails ? failing() : never(); };
    SkillInsert insert = withInsert ? SkillInsert([](QString) { return never(); }) : SkillInsert{};
    detach(showSkillResultSheet(page, type, apply, kResult, QStringLiteral("Meeting Minutes"), insert),
           QStringLiteral("screenshots"));
    if (press)
        if (auto* button = Sheet::top(page)->findChild<QAbstractButton*>(QString::fromLatin1(press)))
            button->click();
    return page;
}

const ScreenshotRegistry::Registration preview("skill-result-preview",
                                               [] { return resultSheet(SkillOutputType::replace, false); });
const ScreenshotRegistry::Registration editing("skill-result-edit", [] {
    return resultSheet(SkillOutputType::append, false, "resultModeToggle");
});
const ScreenshotRegistry::Registration busy("skill-result-busy", [] {
    return resultSheet(SkillOutputType::newNote, false, "newNoteButton");
});
const ScreenshotRegistry::Registration insert("skill-result-insert",
                                              [] { return resultSheet(SkillOutputType::append, true); });

const ScreenshotRegistry::Registration failed("skill-result-failed", [] {
    return resultSheet(SkillOutputType::append, false, "appendButton", true);
});

const ScreenshotRegistry::Registration config("skill-config", [] {
    auto* page = new Page;
    page->resize(1280, 800);
    const Entry note(QStringLiteral("# Meeting Minutes\n\n{{content}}"),
                     {.tags = QStringList{"skill", "skill-builtin", "skill-replace", "skill-multi",
                                          "skill-trigger-update"}});
    detach(showSkillConfigSheet(page, note), QStringLiteral("screenshots"));
    return page;
});

} // namespace
