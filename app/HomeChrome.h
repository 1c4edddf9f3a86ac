#pragma once
// Puts the side drawer and the sync avatar onto the home screen: the menu button opens the drawer,
// the avatar opens the Google Drive dialog, and every sync started from the dialog ends with the
// home screen's post-sync steps.

class DrawerPanel;
class DriveActions;
class HomeScreen;
class QWidget;

struct HomeChrome {
    DrawerPanel* drawer = nullptr;
    DriveActions* drive = nullptr;
};

// `root` is the widget the drawer covers (the window's content).
HomeChrome installHomeChrome(QWidget* root, HomeScreen* home);
