#pragma once
// The window's root as the app builds it: the screen stack with the home screen, the home's drawer and
// sync avatar, and the message bars over them.

struct HomeChrome;
class QWidget;

// `chrome`, when given, receives the drawer and the Drive actions.
QWidget* homeWindow(HomeChrome* chrome = nullptr);
// The home screen's list is up, its pictures are decoded, and an ask button it shows has its state.
bool homeSettled(QWidget* root, int minCards);
