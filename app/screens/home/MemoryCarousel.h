#pragma once
// "From your archive": the notes saved on this day in earlier years, one a page, each opening its
// note. Pages turn by wheel, drag or the arrow keys; with two or more memories, dots under the pages
// show which one is up. The carousel keeps its page while it stays on the home screen.

#include "HomeBlock.h"
#include "models/Entry.h"

#include <QCoroTask>
#include <QList>

class MemoryCarouselPager;
class MemoryCarouselDots;

class MemoryCarousel : public HomeBlock {
    Q_OBJECT
public:
    explicit MemoryCarousel(QWidget* parent = nullptr);

    // The same notes again keep the page; another list starts on the first page.
    void setMemories(const QList<Entry>& memories);
    const QList<Entry>& memories() const { return _memories; }
    int currentPage() const { return _currentPage; }
    void setCurrentPage(int page);
    bool showsDots() const;

    std::function<QCoro::Task<void>(Entry)> onTap;

protected:
    QColor headerIconColor() const override;
    void restyle() override;

private:
    void _rebuildTiles();
    // Each tile costs a few milliseconds to make and style: the page in view comes at once, the
    // others one a turn of the event loop, all of them before a page is turned to.
    void _addNextTile();
    void _addTilesInTurns();
    QList<Entry> _memories;
    bool _tilesPending = false;
    int _currentPage = 0;
    MemoryCarouselPager* _pager = nullptr;
    MemoryCarouselDots* _dots = nullptr;
};
