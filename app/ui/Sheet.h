#pragma once
// Modal bottom sheets inside the window: a scrim over everything but the message bars, and a panel
// with rounded top corners and a drag handle rising from the bottom edge. `open` awaits the sheet's
// result: the value handed to `close`, or nothing when the sheet was dismissed (Escape, a click on
// the scrim, dragged down). The sheet owns its content and deletes both once it has closed.

#include "Theme.h"
#include "platform/Async.h"

#include <QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

struct SheetOptions {
    // The panel's height as a fraction of the window's. With `minFraction` < `maxFraction` the
    // handle drags it between the two; a drag below the lower bound dismisses a dismissible sheet.
    double heightFraction = 0.5;
    double minFraction = 0;
    double maxFraction = 0;
    // Takes the content's own height when that is smaller than `heightFraction` of the window.
    bool fitContent = false;
    bool dismissible = true;
    bool showHandle = true;
    QString objectName = QStringLiteral("sheet");
    // The radius of the panel's top corners.
    int cornerRadius = Theme::sheetRadius;
};

class Sheet : public QWidget {
    Q_OBJECT
public:
    static QCoro::Task<QVariant> open(QWidget* context, QWidget* content, SheetOptions options = {});
    // Closes the sheet that holds `inside` (the content or any widget in it) with `result`.
    static void close(QWidget* inside, QVariant result = {});
    // The sheet holding `inside`, or nullptr.
    static Sheet* of(QWidget* inside);
    // The sheet on top in `context`'s window, or nullptr (tests, screenshots).
    static Sheet* top(const QWidget* context);

    QWidget* content() const { return _content; }
    QWidget* panel() const { return _panel; }
    bool isClosing() const { return _closing; }
    // As a click on the scrim: closes a dismissible sheet with no result.
    void dismiss();
    void finish(QVariant result);
    double heightFraction() const { return _fraction; }
    void setHeightFraction(double fraction);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab goes round the sheet's own controls while it is open.
    bool focusNextPrevChild(bool next) override;

private:
    Sheet(QWidget* window, QWidget* content, SheetOptions options);
    void _place();
    void _followScreen();

    QPointer<QWidget> _window;
    QWidget* _panel = nullptr;
    QWidget* _handle = nullptr;
    QPointer<QWidget> _content;
    // The screen the sheet was opened over: it belongs to that screen, hidden while another is
    // pushed over it and closed once that screen has gone.
    QPointer<QWidget> _screen;
    SheetOptions _options;
    double _fraction = 0.5;
    bool _closing = false;
    int _dragStartY = -1;
    double _dragStartFraction = 0;
    Completion<QVariant> _result;
};
