// The side drawer on the real widgets, offscreen: the developer access, the queue badge, the MCP
// switch and its setup text, and the model settings.
#include "screens/settings/DrawerController.h"
#include "screens/settings/DrawerEntry.h"
#include "screens/settings/DrawerPanel.h"

#include "FakeNativeSide.h"
#include "FakeScheduler.h"
#include "RunTask.h"
#include "platform/Platform.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/mcp/McpServerService.h"
#include "services/pipeline/TaskQueueService.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"
#include "ui/Switch.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {
// Object names of the drawer rows that show only once developer options are unlocked; the
// access-code test checks each one's visibility.
const QStringList kDeveloperEntries = {"devReseedSkills", "devRebuildIndex",     "devRebuildRelationships",
                                       "devReprocessAll", "devReprocessPending", "devDryRun",
                                       "devSyncLogs"};

// One offscreen window holding a message-bar layer and an open drawer panel, recording every
// message text the drawer's controller emits, in order.
struct DrawerWindow {
    QWidget root;
    DrawerPanel* drawer;
    QStringList messages;

    DrawerWindow() {
        root.resize(1280, 800);
        new MessageBars(&root);
        drawer = new DrawerPanel(&root);
        QObject::connect(&drawer->controller(), &DrawerController::message, &root,
                         [this](const MessageBar& bar, bool) { messages << bar.text; });
        root.show();
        drawer->open();
        settle();
    }
    // Ten rounds of Qt events alternated with the fake scheduler's posted events, so work that one
    // side queues for the other also runs; a chain longer than ten hops would not finish here.
    void settle() {
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
            FakeScheduler::flushPostedEvents();
        }
    }
    template <typename T = QWidget> T* named(const QString& name) { return root.findChild<T*>(name); }
    // Returns the first visible dialog with this object name among root's descendants, or nullptr,
    // so a hidden dialog of that name counts as closed.
    QDialog* shown(const QString& name) {
        for (QDialog* d : root.findChildren<QDialog*>(name))
            if (d->isVisible()) return d;
        return nullptr;
    }
    // All taps are clicked before settling once, so they arrive back to back.
    void tapVersion(int times) {
        for (int i = 0; i < times; ++i)
            named<QPushButton>("versionText")->click();
        settle();
    }
    // Types the code into the prompt's password field and presses Return; if no prompt is showing,
    // the helper records a fatal failure and returns.
    void enterCode(const QString& code) {
        QDialog* prompt = shown("devAccessDialog");
        ASSERT_NE(prompt, nullptr);
        auto* field = prompt->findChild<QLineEdit*>("devAccessField");
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        QTest::keyClicks(field, code);
        QTest::keyClick(field, Qt::Key_Return);
        settle();
    }
    // Polls the predicate for up to ten seconds, flushing the fake scheduler before each check so
    // timer-driven work can reach the awaited state; returns false on timeout.
    bool waitFor(const std::function<bool()>& pred) {
        return pumpUntil(
            [&] {
                FakeScheduler::flushPostedEvents();
                return pred();
            },
            std::chrono::seconds(10));
    }
};

// Stores the accepted access codes in preferences; the tests set them before building the window.
void setCodes(const QStringList& codes) {
    Platform::preferences().setStringList(DrawerController::kAccessCodesKey, codes);
}
} // namespace

// The tap count survives closing the drawer: four taps, a close by Escape and one tap after
// reopening make five, the number that brings up the prompt.
TEST(Drawer, FourTapsThenCloseAndReopenThenOneMoreAsksForTheCode) {
    DrawerWindow w;
    w.tapVersion(4);
    EXPECT_EQ(w.shown("devAccessDialog"), nullptr);
    EXPECT_TRUE(w.drawer->isOpen()); // taps on the version leave the drawer open
    QTest::keyClick(w.drawer, Qt::Key_Escape);
    EXPECT_FALSE(w.drawer->isOpen());
    w.drawer->open();
    w.tapVersion(1);
    EXPECT_NE(w.shown("devAccessDialog"), nullptr);
}

// label names the case in test output; codes go into preferences, entered is typed at the prompt,
// and unlocks is the expected outcome.
struct CodeCase {
    const char* label;
    QStringList codes;
    QString entered;
    bool unlocks;
};

void PrintTo(const CodeCase& c, std::ostream* os) {
    *os << c.label;
}

class DrawerAccessCodes : public ::testing::TestWithParam<CodeCase> {};

// Five taps open the prompt; after entering, exactly one message must be said, and the version
// text and every developer row follow the outcome.
TEST_P(DrawerAccessCodes, UnlockOnlyOnAnExactCodeFromTheSettings) {
    const CodeCase& c = GetParam();
    setCodes(c.codes);
    DrawerWindow w;
    w.tapVersion(5);
    w.enterCode(c.entered);
    EXPECT_EQ(w.shown("devAccessDialog"), nullptr);
    ASSERT_EQ(w.messages.size(), 1);
    EXPECT_EQ(w.messages[0], c.unlocks ? QStringLiteral("Developer options unlocked")
                                       : QStringLiteral("Incorrect password"));
    // Reopened before reading the rows, so their visibility reflects the drawer as freshly shown.
    w.drawer->open();
    w.settle();
    EXPECT_EQ(w.named<QPushButton>("versionText")->text(),
              c.unlocks ? QStringLiteral("v1.0.0 (dev)") : QStringLiteral("v1.0.0"));
    for (const QString& name : kDeveloperEntries)
        EXPECT_EQ(w.named(name)->isVisible(), c.unlocks) << name.toStdString();
}

// Either stored code unlocks; neither a case change nor a trailing space is forgiven; an empty
// list accepts nothing, not even an empty entry; and the stored codes "ab" and "toolong" are
// ignored, so typing "ab" exactly still fails. The last lambda names each case by its label.
INSTANTIATE_TEST_SUITE_P(Codes, DrawerAccessCodes,
                         ::testing::Values(CodeCase{"second_code", {"orbit", "lumen"}, "lumen", true},
                                           CodeCase{"first_code", {"orbit", "lumen"}, "orbit", true},
                                           CodeCase{"case_differs", {"orbit", "lumen"}, "Lumen", false},
                                           CodeCase{"nothing_trimmed", {"orbit", "lumen"}, "lumen ", false},
                                           CodeCase{"no_codes_set", {}, "", false},
                                           CodeCase{
                                               "malformed_codes_ignored", {"ab", "toolong"}, "ab", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// A wrong code resets the count: after it, four taps show no prompt and the fifth does.
TEST(Drawer, AWrongCodeNeedsFiveMoreTaps) {
    setCodes({"orbit", "lumen"});
    DrawerWindow w;
    w.tapVersion(5);
    w.enterCode("wrong");
    EXPECT_EQ(w.messages, QStringList{"Incorrect password"});
    w.drawer->open();
    w.tapVersion(4);
    EXPECT_EQ(w.shown("devAccessDialog"), nullptr);
    w.tapVersion(1);
    EXPECT_NE(w.shown("devAccessDialog"), nullptr);
}

// One gated task keeps the queue processing while two more wait, so the badge must read 3; once
// the gate opens and all three finish, it drops back to 0.
TEST(Drawer, TheQueueBadgeCountsWaitingTasksAndTheRunningOne) {
    DrawerWindow w;
    auto* queueEntry = w.named<DrawerEntry>("drawerQueue");
    EXPECT_EQ(queueEntry->badge(), 0);
    auto& queue = TaskQueueService::instance();
    // Awaited by the first task, which cannot finish until gate.complete() below.
    Completion<void> gate;
    queue.enqueue(QueuedTask("running", "a", TaskType::linkContent,
                             [gate]() mutable -> QCoro::Task<void> { co_await gate; }));
    for (const char* id : {"b", "c"})
        queue.enqueue(QueuedTask(id, id, TaskType::linkContent, []() -> QCoro::Task<void> { co_return; }));
    ASSERT_TRUE(w.waitFor([&] { return queue.isProcessing(); }));
    EXPECT_EQ(queueEntry->badge(), 3);
    gate.complete();
    ASSERT_TRUE(w.waitFor([&] { return queue.pendingCount() == 0 && !queue.isProcessing(); }));
    EXPECT_EQ(queueEntry->badge(), 0);
}

// A QTcpServer listening on port 0 gets a free port from the system and keeps it, so the MCP
// server constructed on that same port cannot listen.
TEST(Drawer, SwitchingMcpOnWhileThePortIsTakenSaysSoAndStaysOff) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    McpServerService server(taken.serverPort());
    DrawerWindow w;
    // Points the controller at the server made above, so the switch drives it.
    w.drawer->controller().mcpServer = [&]() -> McpServerService& { return server; };
    w.named<Switch>("mcpSwitch")->click();
    // The switch closes the drawer at once; the failure message comes later, hence the wait.
    EXPECT_FALSE(w.drawer->isOpen());
    ASSERT_TRUE(w.waitFor([&] { return !w.messages.isEmpty(); }));
    EXPECT_EQ(w.messages, QStringList{"Failed to start MCP server"});
    EXPECT_FALSE(w.named<Switch>("mcpSwitch")->isChecked());
    EXPECT_EQ(w.named<DrawerEntry>("drawerMcp")->title(), QStringLiteral("MCP Server: Off"));
    // A tap on the entry of a server that is off opens nothing.
    w.drawer->open();
    w.named<DrawerEntry>("drawerMcp")->click();
    w.settle();
    EXPECT_EQ(w.shown("mcpSetupDialog"), nullptr);
}

TEST(Drawer, TheSetupDialogCopiesTheExactConfiguration) {
    McpServerService server(0);
    DrawerWindow w;
    w.drawer->controller().mcpServer = [&]() -> McpServerService& { return server; };
    w.named<Switch>("mcpSwitch")->click();
    // Both the server and the controller's view of it must report running before the drawer is
    // reopened to read the row.
    ASSERT_TRUE(w.waitFor([&] { return server.isRunning() && w.drawer->controller().isMcpRunning(); }));
    w.drawer->open();
    w.settle();
    EXPECT_TRUE(w.named<Switch>("mcpSwitch")->isChecked());
    EXPECT_EQ(w.named<DrawerEntry>("drawerMcp")->title(), QStringLiteral("MCP Server: Running"));
    EXPECT_EQ(w.named<DrawerEntry>("drawerMcp")->subtitle(), QStringLiteral("Listening on port 7891"));
    w.named<DrawerEntry>("drawerMcp")->click();
    w.settle();
    ASSERT_NE(w.shown("mcpSetupDialog"), nullptr);
    // Copy must both close the dialog and put the JSON below on the clipboard, with its exact
    // two-space indentation and no trailing line feed.
    w.shown("mcpSetupDialog")->findChild<QPushButton*>("mcpCopy")->click();
    w.settle();
    EXPECT_EQ(w.shown("mcpSetupDialog"), nullptr);
    EXPECT_EQ(Platform::clipboard().text(), QStringLiteral("{\n"
                                                           "  \"mcpServers\": {\n"
                                                           "    \"lorelight\": {\n"
                                                           "      \"url\": \"http://127.0.0.1:7891\"\n"
                                                           "    }\n"
                                                           "  }\n"
                                                           "}"));
    EXPECT_EQ(w.messages, QStringList{"Config copied to clipboard"});

    // Switched off again so the running server does not outlast the test.
    w.drawer->open();
    w.named<Switch>("mcpSwitch")->click();
    ASSERT_TRUE(w.waitFor([&] { return !server.isRunning() && !w.drawer->controller().isMcpRunning(); }));
}

// script sets up the fake native side's answers, and an empty script means no FakeNativeSide is
// made, so the channel has no handler; message is the one text expected after the stage change.
struct ModelCase {
    const char* label;
    std::function<void(FakeNativeSide&)> script; // nothing: no native side at all
    QString message;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.label;
}

class DrawerModelSettings : public ::testing::TestWithParam<ModelCase> {};

TEST_P(DrawerModelSettings, ChoosingPreviewStoresItAndSaysHowTheModelTookIt) {
    const ModelCase& c = GetParam();
    FakeScheduler time;
    std::unique_ptr<FakeNativeSide> native;
    // Each scripted case answers updateModelConfig with an empty result, and the script then adds
    // its own answers.
    if (c.script) {
        native = std::make_unique<FakeNativeSide>(OnDeviceAiService::channelName);
        native->answer("updateModelConfig", {});
        c.script(*native);
    }
    // Failures of detached background work are swallowed during the test; the sink is cleared at
    // the end.
    setDetachFailureSink([](const QString&, const QString&) {});
    // Creates the AI service before the window, once the fake native side, if any, is already in
    // place.
    OnDeviceAiService::instance();
    DrawerWindow w;
    w.named<DrawerEntry>("drawerModels")->click();
    w.settle();
    ASSERT_NE(w.shown("onDeviceModelsDialog"), nullptr);
    w.shown("onDeviceModelsDialog")->findChild<QPushButton*>("modelsGemini")->click();
    w.settle();
    QDialog* settings = w.shown("modelSettingsDialog");
    ASSERT_NE(settings, nullptr);
    auto* stage = settings->findChild<QComboBox*>("releaseStageBox");
    EXPECT_EQ(stage->currentText(), QStringLiteral("Stable"));
    stage->setFocus();
    // With focus on the combo box, Down moves from Stable to the next item, Preview, which is the
    // change under test.
    QTest::keyClick(stage, Qt::Key_Down);
    ASSERT_TRUE(w.waitFor([&] { return !w.messages.isEmpty(); }));
    EXPECT_EQ(w.messages, QStringList{c.message});
    // The choice is stored as "preview" whatever the model's answer was, and the box keeps showing
    // Preview even after a failure.
    EXPECT_EQ(Platform::preferences().getString(OnDeviceAiService::releaseStageKey),
              QStringLiteral("preview"));
    EXPECT_EQ(stage->currentText(), QStringLiteral("Preview"));
    setDetachFailureSink({});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DrawerModelSettings,
    ::testing::Values(
        ModelCase{"available", [](FakeNativeSide& n) { n.answer("isAvailable", true); },
                  "Model configuration updated"},
        ModelCase{"download_required",
                  [](FakeNativeSide& n) { n.fail("isAvailable", "DOWNLOAD_REQUIRED", "fetching the model"); },
                  "Model download started. Please wait..."},
        ModelCase{"refused",
                  [](FakeNativeSide& n) {
                      // Only the first updateModelConfig call gets the empty answer; later ones
                      // fail with BAD, which the message quotes as "BAD: nope".
                      n.answerOnce("updateModelConfig", {});
                      n.fail("updateModelConfig", "BAD", "nope");
                  },
                  "Failed to update model configuration: BAD: nope"},
        ModelCase{"no_handler",
                  {},
                  "Failed to update model configuration: No handler for method updateModelConfig on channel "
                  "lorelight/tag_generator"}),
    [](const auto& info) { return std::string(info.param.label); });

// Each entry closes the drawer, then opens its screen by name.
TEST(Drawer, EntriesOpenTheirScreensByName) {
    // A bare stack hosts the navigator with a root screen, and each registered route records its
    // name when built, so the test sees which screen each entry asked for.
    QWidget stack;
    Navigator::instance().setHost(&stack);
    Navigator::instance().setRoot(new Screen(&stack));
    QStringList opened;
    for (const char* route : {"archive", "trash", "skills", "queue"})
        Navigator::instance().registerRoute(route, [&opened, route](const QVariantMap&) {
            opened << route;
            return new Screen();
        });
    DrawerWindow w;
    int allNotes = 0;
    // All notes is not a route: it calls this callback on the drawer.
    w.drawer->onAllNotes = [&allNotes] { ++allNotes; };
    const QList<QPair<QString, QString>> entries = {{"drawerAllNotes", ""},
                                                    {"drawerArchive", "archive"},
                                                    {"drawerTrash", "trash"},
                                                    {"drawerSkills", "skills"},
                                                    {"drawerQueue", "queue"}};
    for (const auto& [entry, route] : entries) {
        w.drawer->open();
        w.named<DrawerEntry>(entry)->click();
        w.settle();
        EXPECT_FALSE(w.drawer->isOpen()) << entry.toStdString();
        if (!route.isEmpty()) {
            EXPECT_EQ(opened.last(), route);
            // Popped back to the root before the next entry, so opened.last() always belongs to
            // the entry just clicked.
            Navigator::instance().pop();
            w.settle();
        }
    }
    EXPECT_EQ(allNotes, 1);
    EXPECT_EQ(opened, (QStringList{"archive", "trash", "skills", "queue"}));
    // Resets the navigator singleton so the state built here does not reach later tests.
    Navigator::instance().reset();
}

// The MCP switch must show on either scheme: its ring and thumb stand out from the drawer.
TEST(Drawer, TheMcpSwitchShowsInBothSchemes) {
    for (const bool dark : {false, true}) {
        Theme::instance().setDark(dark, false);
        DrawerWindow w;
        auto* control = w.named<Switch>("mcpSwitch");
        ASSERT_NE(control, nullptr) << "dark " << dark;
        EXPECT_TRUE(control->isVisible());
        EXPECT_FALSE(control->isChecked());
        // Counts pixels whose summed red, green and blue distance from the scheme's outline colour
        // is under 24; more than 100 such pixels mean the ring is drawn visibly.
        const QImage shot = control->grab().toImage();
        const QColor outline = Theme::instance().colors().outline;
        int ringPixels = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor px = shot.pixelColor(x, y);
                if (qAbs(px.red() - outline.red()) + qAbs(px.green() - outline.green()) +
                        qAbs(px.blue() - outline.blue()) <
                    24)
                    ++ringPixels;
            }
        EXPECT_GT(ringPixels, 100) << "dark " << dark;
    }
    // Back to the light scheme for later tests.
    Theme::instance().setDark(false, false);
}

// With the developer entries the drawer scrolls; its scroll bar sits beside the rows, not over
// the MCP row's text and switch.
TEST(Drawer, TheScrollBarLeavesTheMcpRowWhole) {
    setCodes({"lumen"});
    DrawerWindow w;
    // At 600 pixels high the drawer with developer rows overflows, so the scroll bar appears.
    w.root.resize(1280, 600);
    // Unlocks developer options directly; closing and reopening then shows the drawer with those
    // rows.
    w.drawer->controller().checkAccessCode(QStringLiteral("lumen"));
    w.drawer->close();
    w.drawer->open();
    w.settle();
    auto* scroll = w.named<QScrollArea>("drawerScroll");
    ASSERT_TRUE(scroll->verticalScrollBar()->isVisible());
    QWidget* viewport = scroll->viewport();
    // The bar's rectangle and each part's rectangle are mapped to drawer coordinates so they can
    // be compared.
    const QRect bar(scroll->verticalScrollBar()->mapTo(w.drawer, QPoint()),
                    scroll->verticalScrollBar()->size());
    for (QWidget* part : {static_cast<QWidget*>(w.named<DrawerEntry>("drawerMcp")),
                          static_cast<QWidget*>(w.named<Switch>("mcpSwitch"))}) {
        const QRect shown(part->mapTo(w.drawer, QPoint()), part->size());
        EXPECT_FALSE(shown.intersects(bar)) << part->objectName().toStdString();
        EXPECT_TRUE(w.named<DrawerEntry>("drawerMcp")->textsFit());
        // The part's right edge, in viewport coordinates, must not pass the viewport's width, so
        // nothing sits under the bar.
        EXPECT_LE(part->mapTo(viewport, QPoint(part->width(), 0)).x(), viewport->width())
            << part->objectName().toStdString();
    }
}

// The models dialog's one entry shows its title and subtitle whole, light and dark, under the app's
// style sheet, whose rule for buttons brings a minimum height of its own.
TEST(Drawer, TheModelsEntryShowsItsSubtitleWhole) {
    Theme& theme = Theme::instance();
    // Installed so the app's button rule, with its own minimum height, applies to the entry; the
    // style sheet is cleared at the end.
    theme.installStyleSheet(*qApp);
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        theme.setDark(dark, false);
        DrawerWindow w;
        w.named<DrawerEntry>("drawerModels")->click();
        w.settle();
        QDialog* dialog = w.shown("onDeviceModelsDialog");
        ASSERT_NE(dialog, nullptr);
        auto* entry = dialog->findChild<QPushButton*>("modelsGemini");
        QStringList texts;
        for (QLabel* l : entry->findChildren<QLabel*>()) {
            texts << l->text();
            // Each label must get at least its preferred size and lie inside the button, or its
            // text would be cut.
            EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
            EXPECT_GE(l->height(), l->sizeHint().height()) << l->text().toStdString();
            EXPECT_TRUE(entry->rect().contains(l->geometry())) << l->text().toStdString();
        }
        EXPECT_EQ(texts, (QStringList{"Gemini", "Stage and performance settings"}));
    }
    theme.setDark(false, false);
    qApp->setStyleSheet(QString());
}

// A screen reader's Toggle action on the MCP switch does what a click does: the server starts, the
// drawer closes and then says so; toggled again, the server stops.
TEST(Drawer, TheMcpSwitchFollowsAScreenReadersToggle) {
    McpServerService server(0);
    DrawerWindow w;
    w.drawer->controller().mcpServer = [&]() -> McpServerService& { return server; };
    // Drives the switch through its accessibility interface's Toggle action, as a screen reader
    // would, instead of a click.
    auto toggle = [&] {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w.named<Switch>("mcpSwitch"));
        ASSERT_NE(iface, nullptr);
        ASSERT_NE(iface->actionInterface(), nullptr);
        iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    toggle();
    ASSERT_TRUE(w.waitFor([&] { return server.isRunning() && w.drawer->controller().isMcpRunning(); }));
    EXPECT_FALSE(w.drawer->isOpen());
    w.drawer->open();
    w.settle();
    EXPECT_TRUE(w.named<Switch>("mcpSwitch")->isChecked());
    EXPECT_EQ(w.named<DrawerEntry>("drawerMcp")->title(), QStringLiteral("MCP Server: Running"));

    toggle();
    ASSERT_TRUE(w.waitFor([&] { return !server.isRunning() && !w.drawer->controller().isMcpRunning(); }));
    w.drawer->open();
    w.settle();
    EXPECT_FALSE(w.named<Switch>("mcpSwitch")->isChecked());
    EXPECT_EQ(w.named<DrawerEntry>("drawerMcp")->title(), QStringLiteral("MCP Server: Off"));
}
