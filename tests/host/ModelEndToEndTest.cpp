// The model's features in the real main window, as the program builds it, with the model provider
// pointed at a fake local model server: tags for a new note, a skill with Apply and Undo, a
// question on the home screen, and a model that has to be downloaded first.
#include "FakeModelServer.h"
#include "Host.h"
#include "HostWindow.h"
#include "ModelProvider.h"
#include "RunTask.h"
#include "platform/PluginRegistry.h"
#include "platform/ServiceBases.h"
#include "screens/detail/EntryDetailScreen.h"
#include "screens/editor/EditorTextField.h"
#include "screens/editor/EntryEditorScreen.h"
#include "screens/home/AskButton.h"
#include "screens/home/EntryCard.h"
#include "screens/home/HomeScreen.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/MarkdownView.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"
#include "ui/Sheet.h"
#include "widgets/MenuRow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class ModelInTheWindow : public ::testing::Test {
protected:
    ModelInTheWindow() {
        server.models = {QStringLiteral("llama3.2:3b")};
        server.answer = [](const FakeModelServer::Chat& chat) -> QString {
            if (chat.system.contains(QLatin1String("categories"))) return QStringLiteral(R"(["Shopping"])");
            if (chat.system.contains(QLatin1String("tags")))
                return QStringLiteral(R"(["groceries", "bakery"])");
            if (chat.user.startsWith(QLatin1String("Notes:"))) return QStringLiteral("You bought **bread**.");
            return QStringLiteral("- the key point");
        };
        ServiceBases::setOverride(ModelProvider::serverBaseName, server.url().toString());
    }
    ~ModelInTheWindow() override { ServiceBases::clearOverrides(); }

    void seed(const QStringList& texts) {
        auto& store = MarkdownStorageService::instance();
        runTask(store.initialize());
        const Timestamp base = Timestamp::nowLocal().addSecs(-5000);
        int i = 0;
        for (const QString& t : texts)
            runTask(store.writeEntry(Entry(t, {.createdAt = base.addSecs(60 * i++)})));
    }

    void open() {
        PluginRegistry::instance().clear();
        window.reset(Host::createMainWindow(PluginRegistry::instance(), {}));
        window->resize(1280, 800);
        window->show();
        home = window->findChild<HomeScreen*>("homeScreen");
        ASSERT_NE(home, nullptr);
        bars = window->findChild<MessageBars*>();
        ASSERT_NE(bars, nullptr);
        QObject::connect(bars, &MessageBars::currentChanged, window.get(), [this] {
            if (bars->isShowing()) barTexts << bars->currentText();
        });
    }

    template <typename T = QWidget> T* named(const QString& name) const {
        for (T* w : window->findChildren<T*>(name))
            if (w->isVisible()) return w;
        return nullptr;
    }
    bool click(const QString& name) {
        auto* w = named(name);
        if (!w) return false;
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        return true;
    }
    EntryCard* cardWith(const QString& text) const {
        for (EntryCard* c : home->cards())
            if (c->entry().content().contains(text)) return c;
        return nullptr;
    }
    // The note file whose text holds `needle`, read whole.
    static QString noteFileWith(const QString& needle) {
        QDirIterator it(MarkdownStorageService::instance().notesDir(), {QStringLiteral("*.md")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (it.filePath().contains(QLatin1String("/.versions/")) || !f.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(f.readAll());
            if (text.contains(needle)) return text;
        }
        return {};
    }

    FakeModelServer server;
    std::unique_ptr<HostWindow> window;
    HomeScreen* home = nullptr;
    MessageBars* bars = nullptr;
    QStringList barTexts;
};

TEST_F(ModelInTheWindow, ANewTextNoteGetsTagsAndCategoriesOnItsCardAndInItsFile) {
    seed({});
    open();
    ASSERT_TRUE(pumpUntil([&] { return named("newTextNote") != nullptr; }, 20s));
    ASSERT_TRUE(click("newTextNote"));
    EntryEditorScreen* editor = nullptr;
    ASSERT_TRUE(
        pumpUntil([&] { return (editor = qobject_cast<EntryEditorScreen*>(Navigator::instance().top())); }));
    QTest::keyClicks(editor->textField(), "Buy bread at the corner shop");
    ASSERT_TRUE(click("editorDone"));

    ASSERT_TRUE(pumpUntil(
        [&] {
            EntryCard* card = cardWith("Buy bread");
            return card && card->entry().categories().contains("Shopping") &&
                   card->entry().tags().contains("groceries");
        },
        30s))
        << barTexts.join(" | ").toStdString();
    EXPECT_TRUE(cardWith("Buy bread")->entry().tags().contains("bakery"));
    ASSERT_TRUE(pumpUntil([&] { return noteFileWith("Buy bread").contains("groceries"); }, 10s));
    const QString file = noteFileWith("Buy bread");
    EXPECT_TRUE(file.contains("bakery")) << file.toStdString();
    EXPECT_TRUE(file.contains("Shopping")) << file.toStdString();
    EXPECT_FALSE(barTexts.join(" ").contains("LLM initialization")) << barTexts.join(" | ").toStdString();
}

TEST_F(ModelInTheWindow, SummarizeShowsTheModelsAnswerAndApplyThenUndoWork) {
    seed({QStringLiteral("Walked to the harbour and watched the ferries")});
    open();
    ASSERT_TRUE(pumpUntil([&] { return cardWith("harbour") != nullptr; }, 20s));
    QTest::mouseClick(cardWith("harbour"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return named("detailSkillsButton") != nullptr; }));
    ASSERT_TRUE(click("detailSkillsButton"));
    MenuRow* summarize = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (MenuRow* row : window->findChildren<MenuRow*>("skillRow"))
            if (row->isVisible() && row->title() == "Summarize") summarize = row;
        return summarize != nullptr;
    }));
    QTest::mouseClick(summarize, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil(
        [&] {
            auto* preview = named<MarkdownView>("resultPreview");
            return preview && preview->markdownText() == "- the key point";
        },
        20s))
        << barTexts.join(" | ").toStdString();
    ASSERT_TRUE(server.chats().last().user.contains("Walked to the harbour"));

    ASSERT_TRUE(click("appendButton"));
    ASSERT_TRUE(pumpUntil([&] { return noteFileWith("harbour").contains("- the key point"); }, 10s));
    ASSERT_TRUE(pumpUntil([&] { return bars->currentAction() == "Undo"; }));
    ASSERT_TRUE(click("messageBarAction"));
    ASSERT_TRUE(pumpUntil([&] { return !noteFileWith("harbour").contains("- the key point"); }, 10s));
    EXPECT_TRUE(noteFileWith("harbour").contains("Walked to the harbour and watched the ferries"));
}

TEST_F(ModelInTheWindow, AQuestionOnTheHomeScreenGetsAnAnswerCardWithItsSourceNotes) {
    seed({QStringLiteral("buy bread"), QStringLiteral("walk the dog"), QStringLiteral("call Anna")});
    open();
    ASSERT_TRUE(pumpUntil([&] { return home->cards().size() == 3; }, 20s));
    auto* field = window->findChild<QLineEdit*>("searchField");
    field->setFocus();
    QTest::keyClicks(field, "what did I buy?");
    auto* ask = window->findChild<AskButton*>("askButton");
    ASSERT_TRUE(pumpUntil([&] { return ask->isVisible() && ask->isEnabled(); }, 20s))
        << barTexts.join(" | ").toStdString();
    QTest::mouseClick(ask, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return named("answerCard") != nullptr; }, 20s))
        << barTexts.join(" | ").toStdString();
    EXPECT_EQ(window->findChild<MarkdownView*>("answerText")->markdownText(), "You bought **bread**.");
    ASSERT_TRUE(pumpUntil([&] { return home->cards().size() == 1; }));
    EXPECT_EQ(home->cards().first()->entry().content(), "buy bread");
    ASSERT_FALSE(server.chats().isEmpty());
    EXPECT_TRUE(server.chats().last().user.contains("buy bread"));
    EXPECT_TRUE(server.chats().last().user.endsWith("Question: what did I buy?"));
}

TEST_F(ModelInTheWindow, ChoosingAModelTheServerLacksStartsItsDownload) {
    server.holdPulls = true;
    seed({});
    open();
    ASSERT_TRUE(pumpUntil([&] { return named("menuButton") != nullptr; }, 20s));
    ASSERT_TRUE(click("menuButton"));
    ASSERT_TRUE(pumpUntil([&] { return named("drawerModels") != nullptr; }));
    ASSERT_TRUE(click("drawerModels"));
    ASSERT_TRUE(pumpUntil([&] { return named("modelsGemini") != nullptr; }));
    ASSERT_TRUE(click("modelsGemini"));
    QComboBox* stage = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (stage = named<QComboBox>("releaseStageBox")) != nullptr; }));
    stage->setFocus();
    QTest::keyClick(stage, Qt::Key_Down);
    ASSERT_TRUE(pumpUntil([&] { return barTexts.contains("Model download started. Please wait..."); }, 20s))
        << barTexts.join(" | ").toStdString();
    ASSERT_TRUE(pumpUntil([&] { return server.heldCount() == 1; }));
    ASSERT_EQ(server.requestsTo("/api/pull").size(), 1);
    EXPECT_EQ(server.requestsTo("/api/pull")[0].json["model"], "gemma3:4b");
}

} // namespace
