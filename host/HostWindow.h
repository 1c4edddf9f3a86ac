#pragma once
// The main window. It keeps the size and position it was given when the application's root widget
// becomes its content, and shows no title text while keeping its decorations. It opens inside the
// screen's free area and, given a preference store, where it was left the last time in the same
// data folder (the store lives in that folder).

#include <QMainWindow>
#include <QMargins>
#include <QPointer>

#include <optional>

class PreferenceStorePlugin;

class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize kDefaultSize{1100, 760};
    static constexpr QSize kMinimumSize{480, 480};
    // Room left for the window manager's frame around the content: the title bar and the borders.
    static constexpr QMargins kFrameAllowance{4, 36, 4, 4};
    // The preference key of the remembered geometry: {"x", "y", "width", "height", "maximized"}.
    static constexpr const char* kGeometryKey = "window_geometry";

    struct Placement {
        QRect geometry; // of the content, without the frame
        bool maximized = false;
    };

    explicit HostWindow(const QRect& geometry = placement(QRect(0, 0, 1280, 800), std::nullopt),
                        QWidget* parent = nullptr);

    // Where the content goes on a screen whose free area is `available`: the remembered geometry
    // moved and, where it must be, shrunk into that area; without one the default size, centred.
    // Never smaller than the minimum size unless the area itself is.
    static QRect placement(const QRect& available, const std::optional<QRect>& remembered);
    // What `store` remembers (nothing when it holds no readable geometry).
    static std::optional<Placement> remembered(const PreferenceStorePlugin& store);
    // The window's place for this start: the remembered one on the screen it was on (else the
    // primary screen), or the default.
    static Placement startPlacement(const PreferenceStorePlugin* store);

    // Makes `root` the window's content without letting it resize the window.
    void setRoot(QWidget* root);
    // The window's size and position go into `store` when it closes.
    void rememberIn(PreferenceStorePlugin* store);
    void saveGeometryTo(PreferenceStorePlugin& store) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<PreferenceStorePlugin> _store;
};
