#pragma once
// The drawer's dialogs: the MCP setup text, the on-device models list, the model settings, the
// application log and the developer access prompt. Each opens window-modal and is awaited; a
// dialog closed meanwhile is never touched again.

#include <QCoroTask>

class DrawerController;
class QWidget;

QCoro::Task<void> showMcpConfigDialog(QWidget* context, DrawerController& drawer);
QCoro::Task<void> showOnDeviceModelsDialog(QWidget* context, DrawerController& drawer);
QCoro::Task<void> showModelSettingsDialog(QWidget* context, DrawerController& drawer);
QCoro::Task<void> showLogsDialog(QWidget* context, DrawerController& drawer);
QCoro::Task<void> promptAccessCode(QWidget* context, DrawerController& drawer);
