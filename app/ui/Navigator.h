#pragma once
// The screen stack inside the main window. `push` awaits the screen's result (nothing, or a result
// map); `pop` closes the top screen with a result. Screens that other parts open by name (the note
// detail screen, the note editor) are registered as routes by the code that builds them, so an
// opener never includes the screen it opens.
//
// A back request (Alt+Left, the mouse's Back button, an app bar's back action) asks the top screen's
// `willPop` first; the home screen at the bottom of the stack is never popped.

#include "platform/Async.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

using ScreenResult = std::optional<QVariantMap>;

// A screen on the stack. Screens that veto or redirect a back request override willPop.
class Screen : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // True lets the navigator pop the screen.
    virtual QCoro::Task<bool> willPop() { co_return true; }
};

class Navigator : public QObject {
    Q_OBJECT
public:
    static Navigator& instance();

    // The widget that shows the stack; set once by the app root.
    void setHost(QWidget* host);
    QWidget* host() const { return _host; }
    void setRoot(Screen* root);

    QCoro::Task<ScreenResult> push(Screen* screen);
    QCoro::Task<ScreenResult> pushReplacement(Screen* screen, ScreenResult resultOfReplaced = std::nullopt);
    void pop(ScreenResult result = std::nullopt);
    int depth() const { return int(_stack.size()); }
    Screen* top() const;

    using Route = std::function<Screen*(const QVariantMap& arguments)>;
    void registerRoute(const QString& name, Route route);
    bool hasRoute(const QString& name) const { return _routes.contains(name); }
    // Nothing comes back at once when no screen of that name is registered.
    QCoro::Task<ScreenResult> pushNamed(QString name, QVariantMap arguments = {});

    // A back request: the top screen's willPop decides.
    QCoro::Task<void> back();

    // Set on a screen once it has left the stack; it is deleted soon after.
    static constexpr const char* kPoppedProperty = "lorelightPopped";

    // Drops every screen and route (tests).
    void reset();

signals:
    // Another screen is on top of the stack.
    void topChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Navigator() = default;
    void _show(Screen* screen);
    struct Frame {
        QPointer<Screen> screen;
        Completion<ScreenResult> result;
        // What had the focus in the screen when another was pushed over it.
        QPointer<QWidget> focus;
    };
    void _restoreFocus(const Frame& frame);
    QPointer<QWidget> _host;
    QList<Frame> _stack;
    QHash<QString, Route> _routes;
};
