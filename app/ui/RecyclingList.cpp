/*
 * Lays out rows as one column: each row's height, estimated or measured, gives its top offset, the
 * scroll range comes from the column's end, and only rows that meet the viewport get widgets.
 * Widgets come from per-kind spare lists or from the create callback, are filled by bind, and go
 * back to their kind's spare list when their row leaves view or changes kind. _layout runs on
 * reload, resize and scroll, refuses to nest, and repeats up to four times because measuring a row
 * can push later rows into or out of view.
 */
#include "RecyclingList.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>

RecyclingList::RecyclingList(Rows rows, QWidget* parent)
    : QAbstractScrollArea(parent)
    , _rows(std::move(rows)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

void RecyclingList::setInsets(const QMargins& insets) {
    _insets = insets;
    reload();
}

void RecyclingList::setSpacing(int spacing) {
    _spacing = spacing;
    reload();
}

void RecyclingList::setMaxColumnWidth(int width) {
    _maxWidth = width;
    reload();
}

int RecyclingList::_columnWidth() const {
    // Example: a 1000 px viewport with 16 px side insets and a 720 px maximum gives room 968, a
    // column of 720 and a left edge of 16 + 124 = 140.
    const int room = std::max(0, viewport()->width() - _insets.left() - _insets.right());
    return _maxWidth > 0 ? std::min(room, _maxWidth) : room;
}

int RecyclingList::_columnLeft() const {
    const int room = std::max(0, viewport()->width() - _insets.left() - _insets.right());
    return _insets.left() + (room - _columnWidth()) / 2;
}

void RecyclingList::reload() {
    const int n = _rows.count ? _rows.count() : 0;
    const int width = _columnWidth();
    // Every measurement is dropped: heights go back to estimates, and _layout(true) rebinds every
    // shown widget.
    _heights.assign(n, 0);
    _measured.assign(n, false);
    _kinds.assign(n, 0);
    for (int i = 0; i < n; ++i) {
        _kinds[i] = _rows.kind(i);
        _heights[i] = _rows.estimate(i, width);
    }
    _laidOutWidth = width;
    _layout(true);
}

void RecyclingList::_recomputeOffsets() {
    const int n = rowCount();
    _offsets.resize(n + 1);
    int y = _insets.top();
    for (int i = 0; i < n; ++i) {
        _offsets[i] = y;
        // Spacing goes only between rows. Example: top inset 8, heights 50 and 30, spacing 4 and
        // bottom inset 8 give offsets 8 and 62 and an end of 92 + 8 = 100.
        y += _heights[i] + (i + 1 < n ? _spacing : 0);
    }
    _offsets[n] = y + _insets.bottom();
}

int RecyclingList::_rowAt(int y) const {
    // The last row whose top is at or above y.
    auto it = std::upper_bound(_offsets.begin(), _offsets.end() - 1, y);
    return std::max(0, int(it - _offsets.begin()) - 1);
}

QWidget* RecyclingList::_take(int kind) {
    QList<QWidget*>& spare = _spare[kind];
    if (!spare.isEmpty()) return spare.takeLast();
    QWidget* w = _rows.create(kind, viewport());
    // The kind is recorded for the widget's whole life, so _release returns it to the right spare
    // list.
    _kindOf.insert(w, kind);
    return w;
}

void RecyclingList::_release(int row) {
    auto it = _shown.find(row);
    if (it == _shown.end()) return;
    QWidget* w = it->second;
    // Released widgets are only hidden; they stay children of the viewport, waiting to be reused.
    w->hide();
    _spare[_kindOf.value(w)].append(w);
    _shown.erase(it);
}

void RecyclingList::_layout(bool rebindAll) {
    if (_inLayout) return;
    _inLayout = true;
    const int width = _columnWidth();
    if (width != _laidOutWidth) {
        // Measured heights were for another width.
        for (int i = 0; i < rowCount(); ++i) {
            _heights[i] = _rows.estimate(i, width);
            _measured[i] = false;
        }
        _laidOutWidth = width;
        rebindAll = true;
    }
    if (rebindAll) {
        // Every widget goes back to the spare lists, so rows are rebound even where they stay in
        // view.
        while (!_shown.empty())
            _release(_shown.begin()->first);
    }
    QScrollBar* bar = verticalScrollBar();
    // Measuring a row can move the rows below it; a few passes settle the rows in view.
    for (int pass = 0; pass < 4; ++pass) {
        _recomputeOffsets();
        const int viewHeight = viewport()->height();
        const int maxScroll = std::max(0, _offsets.back() - viewHeight);
        // setRange can clamp the scroll value and so call scrollContentsBy; the _inLayout guard
        // makes that nested _layout return at once, and the value is read after the clamp.
        bar->setRange(0, maxScroll);
        bar->setPageStep(viewHeight);
        bar->setSingleStep(40);
        const int top = bar->value();
        int first = rowCount() ? _rowAt(top) : 0;
        int last = first;
        // last ends one past the final row whose top lies above the viewport's bottom edge.
        while (last < rowCount() && _offsets[last] < top + viewHeight)
            ++last;
        // Rows that went out of view give their widgets back first, so the new ones can reuse them.
        for (auto it = _shown.begin(); it != _shown.end();) {
            const int row = it->first;
            ++it;
            // The iterator moves on before _release erases the entry. A row whose kind changed on
            // reload also gives its widget back, since that widget cannot show it.
            if (row < first || row >= last || _kindOf.value(_shown[row]) != _kinds[row]) _release(row);
        }
        bool moved = false;
        for (int row = first; row < last; ++row) {
            QWidget* w;
            if (auto it = _shown.find(row); it != _shown.end()) {
                w = it->second;
            } else {
                w = _take(_kinds[row]);
                _rows.bind(w, row);
                _shown[row] = w;
            }
            // Each row is measured once per width. A changed height sets moved, so another pass
            // recomputes offsets and the rows in view.
            if (!_measured[row]) {
                const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
                _measured[row] = true;
                if (h != _heights[row]) {
                    _heights[row] = h;
                    moved = true;
                }
            }
        }
        if (!moved) break;
    }
    const int left = _columnLeft();
    const int top = bar->value();
    for (auto& [row, w] : _shown) {
        // Rows are placed in viewport coordinates: the row's offset less the scroll value.
        w->setGeometry(left, _offsets[row] - top, width, _heights[row]);
        w->show();
    }
    _inLayout = false;
    emit laidOut();
}

QList<QWidget*> RecyclingList::shownWidgets() const {
    QList<QWidget*> out;
    for (const auto& [row, w] : _shown)
        out.append(w);
    return out;
}

int RecyclingList::rowOf(const QWidget* widget) const {
    for (const auto& [row, w] : _shown)
        if (w == widget) return row;
    return -1;
}

QWidget* RecyclingList::widgetForRow(int row) const {
    auto it = _shown.find(row);
    return it == _shown.end() ? nullptr : it->second;
}

void RecyclingList::scrollToRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    // Leaves the top inset's gap above the row. setValue clamps to the scroll range and lays the
    // rows out again through scrollContentsBy.
    verticalScrollBar()->setValue(_offsets[row] - _insets.top());
}

void RecyclingList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    _layout(false);
}

void RecyclingList::scrollContentsBy(int, int) {
    // The deltas are ignored: the rows are placed again from the scroll bar's value.
    _layout(false);
}

bool RecyclingList::viewportEvent(QEvent* event) {
    // The viewport paints nothing of its own: the rows are widgets.
    if (event->type() == QEvent::Paint) return true;
    return QAbstractScrollArea::viewportEvent(event);
}
