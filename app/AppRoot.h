#pragma once
// The application object: the start-up order of the process-wide services, the two app-wide state
// holders (made when first read, kept for the life of the process) and the root widget the host
// makes the content of its main window: the screen stack with the home screen, over the message bars.

#include "screens/home/HomeScreenController.h"

#include <QCoroTask>
#include <QWidget>

class EntryProvider;
class Navigator;
class SyncProvider;

namespace LorelightApp {
// Starts the lifecycle observer, the deep-link listener, the model settings and the database
// opening, in this order, waiting for none of them. Called once the host has registered the plug-ins.
void main();

// The processing queue, the trash and the archive, opened by name from the drawer.
void registerReviewRoutes(Navigator& navigator);

// Creates the root widget of the application. The caller owns it.
QWidget* createRootWidget(QWidget* parent = nullptr);

// The note state holder; made by its first read.
EntryProvider& entryProvider();
// The sync state holder; its first read starts its initialisation without waiting for it.
SyncProvider& syncProvider();
// Awaits that initialisation (started by the first read if nothing has read the holder yet).
QCoro::Task<void> syncProviderReady();
// What the home screen uses of the sync state holder.
HomeScreenController::SyncAccess appSyncAccess();
} // namespace LorelightApp
