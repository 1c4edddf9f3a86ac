#pragma once
// A vertical list that makes widgets only for the rows in view and hands them to other rows as the
// list scrolls or changes, so a list of ten thousand rows costs what its visible rows cost.
//
// Rows are described by callbacks: how many there are, the kind of each (widgets are reused only
// within a kind), how to make a widget of a kind and how to show a row in it. A row's height is
// first estimated; once its widget has shown it, the widget's own height for the list's width is
// kept, and the rows below move accordingly.

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QMargins>

#include <functional>
#include <map>
#include <vector>

class RecyclingList : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Rows {
        std::function<int()> count;
        std::function<int(int row)> kind;
        std::function<QWidget*(int kind, QWidget* parent)> create;
        std::function<void(QWidget* widget, int row)> bind;
        // The height of a row before its widget has measured it, at the column's width.
        std::function<int(int row, int width)> estimate;
    };

    explicit RecyclingList(Rows rows, QWidget* parent = nullptr);

    // Space around the column of rows, the gap below each row, and the column's widest width
    // (0: the whole viewport); a narrower column is centred.
    void setInsets(const QMargins& insets);
    void setSpacing(int spacing);
    void setMaxColumnWidth(int width);

    // Every row may have changed: the count, the kinds and the content. The scroll position stays
    // where it was, as far as the new rows reach.
    void reload();

    int rowCount() const { return int(_heights.size()); }
    // The widgets of the rows in view, in row order, and the row each one shows.
    QList<QWidget*> shownWidgets() const;
    int rowOf(const QWidget* widget) const;
    QWidget* widgetForRow(int row) const;
    void scrollToRow(int row);

signals:
    // The rows in view were placed again (a reload, a scroll, a resize).
    void laidOut();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    int _columnWidth() const;
    int _columnLeft() const;
    void _layout(bool rebindAll);
    void _recomputeOffsets();
    QWidget* _take(int kind);
    void _release(int row);
    int _rowAt(int y) const;

    Rows _rows;
    QMargins _insets;
    int _spacing = 0;
    int _maxWidth = 0;
    int _laidOutWidth = -1;
    std::vector<int> _heights;
    std::vector<bool> _measured;
    std::vector<int> _offsets; // top of each row, and the end of the column last
    std::vector<int> _kinds;
    std::map<int, QWidget*> _shown;
    QHash<int, QList<QWidget*>> _spare;
    QHash<const QWidget*, int> _kindOf;
    bool _inLayout = false;
};
