/*
 * Wires the application together. main starts the process-wide services without awaiting any of
 * them. createRootWidget builds the overlay host, installs the theme and input helpers, and hands
 * a screen stack to the navigator, with the home screen as root and the named routes registered.
 * The sync holder's start-up is state shared through syncStart: the first syncProvider call
 * detaches initializeSync, and syncProviderReady either returns at once or parks a Completion that
 * initializeSync completes. appSyncAccess packages these calls for the home screen.
 */
#include "AppRoot.h"

#include "HomeChrome.h"
#include "platform/Async.h"
#include "screens/detail/EntryDetailScreen.h"
#include "screens/editor/EntryEditorScreen.h"
#include "screens/home/HomeScreen.h"
#include "screens/queue/TaskQueueScreen.h"
#include "screens/review/ArchiveScreen.h"
#include "screens/review/TrashScreen.h"
#include "screens/skills/SkillsScreen.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/links/DeepLinkService.h"
#include "services/pipeline/AppLifecycleService.h"
#include "services/pipeline/EntryProvider.h"
#include "services/pipeline/TaskQueueService.h"
#include "services/store/DatabaseService.h"
#include "services/sync/SyncProvider.h"
#include "ui/Accessibility.h"
#include "ui/AccessibleScrollArea.h"
#include "ui/ClickGuard.h"
#include "ui/FocusRing.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"
#include "ui/Overlay.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QVBoxLayout>

namespace LorelightApp {
namespace {
// Start-up record of the sync holder. started stops a second initialisation, done marks its end
// with or without failure, and waiting holds the awaiters that arrived before that end.
struct SyncStart {
    bool started = false;
    bool done = false;
    QList<Completion<void>> waiting;
};
// A function-local static, built on first call and shared by every caller for the rest of the
// process.
SyncStart& syncStart() {
    static SyncStart s;
    return s;
}

// The failure is caught rather than left to escape at once, so done is set and every waiter is
// released before the exception is rethrown to the task's awaiter.
QCoro::Task<void> initializeSync(SyncProvider* provider) {
    std::exception_ptr failure;
    try {
        co_await provider->initialize();
    } catch (...) {
        failure = std::current_exception();
    }
    // Whoever waits for the start-up goes on either way; a failure is the holder's to report.
    syncStart().done = true;
    // std::exchange takes the whole list out and leaves it empty before any completion runs, so
    // resumed code cannot alter the list being walked.
    for (Completion<void> w : std::exchange(syncStart().waiting, {}))
        w.complete();
    if (failure) std::rethrow_exception(failure);
}
} // namespace

void registerReviewRoutes(Navigator& navigator) {
    navigator.registerRoute(QStringLiteral("queue"), [](const QVariantMap&) -> Screen* {
        return new TaskQueueScreen(TaskQueueService::instance(), [] { return entryProvider().entries(); });
    });
    navigator.registerRoute(QStringLiteral("trash"),
                            [](const QVariantMap&) -> Screen* { return new TrashScreen(entryProvider()); });
    navigator.registerRoute(QStringLiteral("archive"),
                            [](const QVariantMap&) -> Screen* { return new ArchiveScreen(entryProvider()); });
}

void main() {
    AppLifecycleService::instance().initialize();
    detach(DeepLinkService::instance().initialize(), QStringLiteral("DeepLinkService"));
    detach(OnDeviceAiService::instance().initialize(), QStringLiteral("OnDeviceAiService"));
    DatabaseService::instance().prewarm();
}

EntryProvider& entryProvider() {
    return EntryProvider::instance();
}

SyncProvider& syncProvider() {
    SyncProvider& provider = SyncProvider::instance();
    // std::exchange sets started and returns its old value, so only the very first call detaches
    // initializeSync; later calls just return the holder.
    if (!std::exchange(syncStart().started, true)) detach(initializeSync(&provider), QStringLiteral("Sync"));
    return provider;
}

QCoro::Task<void> syncProviderReady() {
    // Reading the holder first makes sure initialisation has started, so the Completion appended
    // below is certain to be completed.
    syncProvider();
    if (syncStart().done) co_return;
    Completion<void> ready;
    syncStart().waiting.append(ready);
    co_await ready;
}

HomeScreenController::SyncAccess appSyncAccess() {
    // Four callables in the order SyncAccess declares them. Each goes through syncProvider, so
    // using any of them also starts initialisation.
    return {[] { syncProvider(); }, &syncProviderReady, [] { return syncProvider().isSignedIn(); },
            []() -> QCoro::Task<SyncResult> { co_return co_await syncProvider().sync(); }};
}

QWidget* createRootWidget(QWidget* parent) {
    auto* root = new OverlayHost(parent);
    root->setObjectName(QStringLiteral("lorelightRoot"));
    Theme& theme = Theme::instance();
    theme.followDesktop();
    theme.installStyleSheet(*qApp);
    FocusRing::install();
    AccessibleScrollArea::install();
    ClickGuard::install();
    Accessibility::install();

    auto* stack = new QWidget(root);
    stack->setObjectName(QStringLiteral("screenStack"));
    // Zero margins make the stack fill the whole root, so screens sit edge to edge under the
    // overlays.
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack);
    Navigator& navigator = Navigator::instance();
    navigator.setHost(stack);
    // Home is parented to the stack and made the navigator's root before the routes are
    // registered; installHomeChrome then looks up its child widgets by name.
    auto* home = new HomeScreen(&entryProvider, appSyncAccess(), stack);
    navigator.setRoot(home);
    EntryEditorScreen::registerRoute(navigator);
    registerReviewRoutes(navigator);
    navigator.registerRoute(QStringLiteral("skills"), [](const QVariantMap&) { return new SkillsScreen(); });
    EntryDetailScreen::registerRoute(navigator);
    installHomeChrome(root, home);
    // Parented to root. The Drive message handler finds it from the home screen through
    // MessageBars::of.
    new MessageBars(root);
    return root;
}
} // namespace LorelightApp
