#pragma once
// The Google Drive dialog and the folder picker.

#include "services/sync/DriveFolder.h"

#include <QCoroTask>

#include <optional>

class DriveActions;
class QDialog;
class QWidget;
class SyncProvider;

// Shows the Google Drive dialog over `context` without waiting; gives the dialog.
QDialog* showSyncDialog(QWidget* context, DriveActions& actions);
// The folder picker; the chosen folder, nothing when it was cancelled.
QCoro::Task<std::optional<DriveFolder>> pickDriveFolder(QWidget* context, SyncProvider& sync);
