#pragma once
// The screens `make screenshots` renders. A screen's file registers it once, at static
// initialisation:
//
//   static const ScreenshotRegistry::Registration home(
//       "home", [] { return new HomeScreen(...); }, [](QWidget* w) { return ...shows its cards...; });
//
// Each entry is built twice, once with the light and once with the dark scheme already in force,
// shown at 1280x800 offscreen, and saved as <name>-light.png and <name>-dark.png once `ready` holds
// (or after 10 s, with a warning). The process runs with LORELIGHT_HOME in a fresh temporary folder.

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace ScreenshotRegistry {

using Factory = std::function<QWidget*()>;
using Ready = std::function<bool(QWidget*)>;

struct Entry {
    QString name;
    Factory make;
    Ready ready;
    int order;
};

// Entries render by `order`, then in the order they were added; the kit gallery is order 0.
void add(const QString& name, Factory make, Ready ready = {}, int order = 100);
const std::vector<Entry>& entries();

struct Registration {
    Registration(const QString& name, Factory make, Ready ready = {}, int order = 100) {
        add(name, std::move(make), std::move(ready), order);
    }
};

} // namespace ScreenshotRegistry
