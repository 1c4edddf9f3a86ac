/*
 * Shows the archive notes as a sideways pager of tiles with a row of dots beneath it.
 * MemoryCarousel owns the list and the current page. The pager only places tiles at a fractional
 * offset and sends every turn back through setCurrentPage. setCurrentPage clamps the page, builds
 * its tile if it is missing, slides the pager and moves the dots. Tiles are built lazily:
 * _rebuildTiles makes those up to the current page at once and queues the rest one per event-loop
 * turn.
 */
#include "MemoryCarousel.h"

#include "platform/Async.h"
#include "platform/Clock.h"
#include "ui/IconLabel.h"
#include "ui/Theme.h"
#include "widgets/ElidedText.h"
#include "widgets/ReviewText.h"
#include "widgets/RoundedPicture.h"
#include "widgets/TintedBox.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>

namespace {
// The pager's fixed height; each tile is given exactly this height.
constexpr int kPagerHeight = 92;
// Horizontal space between neighbouring pages while they slide.
constexpr int kTileGap = 8;
constexpr int kTileRadius = 14;
constexpr int kTilePadding = 12;
// Two lines of text between the label and the category fill the 92 high page only with a little
// less inner spacing above and below.
constexpr int kTileVerticalPadding = 10;
constexpr int kPicture = 56;
constexpr int kPictureRadius = 8;
constexpr int kPictureGap = 12;
constexpr int kLabelSize = 11;
constexpr qreal kLabelTracking = 0.2;
constexpr int kTextSize = 13;
constexpr qreal kTextLineHeight = 1.35;
constexpr int kCategorySize = 11;
constexpr int kChevronSize = 18;
constexpr int kLineGap = 4;
constexpr int kDotsGap = 6;
constexpr int kDotHeight = 5;
constexpr int kDotRadius = 3;
constexpr int kDotGap = 2;
// Width of the current dot; the others are kDotHeight wide, so they are round.
constexpr int kDotWide = 12;
constexpr int kTurnMs = 250;
// Horizontal travel in pixels that a drag needs to turn a page.
constexpr int kDragToTurn = 40;

QString css(const QColor& c) {
    return c.name(QColor::HexArgb);
}
} // namespace

// One memory: its picture when it has one, the time-ago label, the text and the first category.
class MemoryCarouselTile : public TintedBox {
public:
    // The picture and the category line are added only when the note has them. The label is
    // measured against today's local date when the tile is made and does not update after that.
    MemoryCarouselTile(const Entry& entry, QWidget* parent)
        : TintedBox(QStringLiteral("memoryTile"), ReviewText::memoryText(entry), parent)
        , _entry(entry) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(kTilePadding, kTileVerticalPadding, kTilePadding, kTileVerticalPadding);
        row->setSpacing(kPictureGap);
        const std::optional<QString> picture = ReviewText::firstPicture(entry);
        if (picture) {
            _picture = new RoundedPicture(kPicture, kPictureRadius, this);
            _picture->setObjectName(QStringLiteral("memoryPicture"));
            _picture->setPath(*picture);
            row->addWidget(_picture, 0, Qt::AlignVCenter);
        }
        auto* column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(kLineGap);
        _label =
            new QLabel(ReviewText::memoryLabel(entry.createdAt(), Clock::instance().nowLocal().date()), this);
        _label->setObjectName(QStringLiteral("memoryLabel"));
        column->addWidget(_label);
        _text = new ElidedText(QStringLiteral("memoryText"), 2, this);
        _text->setText(ReviewText::memoryText(entry));
        column->addWidget(_text);
        if (!entry.categories().isEmpty()) {
            _category = new QLabel(entry.categories().first(), this);
            _category->setObjectName(QStringLiteral("memoryCategory"));
            column->addWidget(_category);
        }
        // The stretch keeps the lines at the top when the text or the category is short.
        column->addStretch(1);
        row->addLayout(column, 1);
        _chevron = new IconLabel(QStringLiteral("chevron_right"), this);
        row->addWidget(_chevron, 0, Qt::AlignVCenter);
        // Every child ignores the mouse, so both a click and the pager's drag filter see the tile
        // itself.
        for (QWidget* w : findChildren<QWidget*>())
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The tile is announced as its text, then its label, then its category.
        QStringList spoken{_text->text(), _label->text()};
        if (_category) spoken.append(_category->text());
        setAccessibleName(spoken.join(QStringLiteral(", ")));
        // Styled once every child exists; MemoryCarousel::restyle calls this again when the theme
        // changes.
        restyle();
    }
    const Entry& entry() const { return _entry; }

    void restyle() {
        const Theme& theme = Theme::instance();
        const ColorScheme& c = theme.colors();
        setLook({c.primary, 0.06, 0.12, kTileRadius});
        QFont label = theme.font(TextStyle::labelSmall);
        label.setPixelSize(kLabelSize);
        label.setWeight(QFont::DemiBold);
        label.setLetterSpacing(QFont::AbsoluteSpacing, kLabelTracking);
        _label->setFont(label);
        _label->setStyleSheet(QStringLiteral("color: %1;").arg(css(Theme::withAlpha(c.primary, 0.70))));
        QFont text = theme.font(TextStyle::bodyMedium);
        text.setPixelSize(kTextSize);
        _text->setTextFont(text);
        _text->setLineHeight(kTextLineHeight);
        _text->setColor(Theme::withAlpha(c.onSurface, 0.80));
        if (_category) {
            QFont category = theme.font(TextStyle::bodySmall);
            category.setPixelSize(kCategorySize);
            _category->setFont(category);
            _category->setStyleSheet(
                QStringLiteral("color: %1;").arg(css(Theme::withAlpha(c.onSurface, 0.40))));
        }
        _chevron->setFont(theme.iconFont(kChevronSize));
        _chevron->setStyleSheet(QStringLiteral("color: %1;").arg(css(Theme::withAlpha(c.onSurface, 0.25))));
    }

private:
    Entry _entry;
    RoundedPicture* _picture = nullptr;
    QLabel* _label = nullptr;
    ElidedText* _text = nullptr;
    QLabel* _category = nullptr;
    QLabel* _chevron = nullptr;
};

// The pages side by side, one in view; turning a page slides them.
class MemoryCarouselPager : public QWidget {
public:
    explicit MemoryCarouselPager(MemoryCarousel* carousel)
        : QWidget(carousel)
        , _carousel(carousel) {
        setObjectName(QStringLiteral("memoryPager"));
        setFixedHeight(kPagerHeight);
        // Keyboard focus is needed for the arrow keys to turn pages.
        setFocusPolicy(Qt::StrongFocus);
        _slide = new QVariantAnimation(this);
        _slide->setDuration(kTurnMs);
        _slide->setEasingCurve(QEasingCurve::OutCubic);
        // Each step of the animation moves every tile to the new offset.
        connect(_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _offset = v.toReal();
            _place();
        });
    }
    // Deletes the tiles and jumps the offset to the carousel's current page, which must already be
    // clamped when this runs.
    void clear() {
        qDeleteAll(std::exchange(_tiles, {}));
        _slide->stop();
        _offset = _carousel->currentPage();
    }
    // The filter lets a drag that starts on the tile turn pages; the tile is placed before it is
    // shown so it never appears at the origin.
    void addTile(MemoryCarouselTile* tile) {
        _tiles << tile;
        tile->installEventFilter(this);
        _place();
        tile->show();
    }
    const QList<MemoryCarouselTile*>& tiles() const { return _tiles; }
    // Hidden or unanimated turns jump. Otherwise the slide starts from the current offset, so a
    // turn made mid-slide carries on from where the tiles are.
    void slideTo(int page, bool animate) {
        _slide->stop();
        if (!animate || !isVisible()) {
            _offset = page;
            _place();
            return;
        }
        _slide->setStartValue(_offset);
        _slide->setEndValue(qreal(page));
        _slide->start();
    }

protected:
    void resizeEvent(QResizeEvent*) override { _place(); }
    void wheelEvent(QWheelEvent* event) override {
        const QPoint d = event->angleDelta();
        // A sideways delta counts only when it is larger than the upright one. Example: (30, 100)
        // gives 0, and the event goes to the parent.
        const int delta = qAbs(d.x()) > qAbs(d.y()) ? d.x() : 0;
        // Only a sideways turn pages; an upright one scrolls the home list.
        if (delta == 0) return event->ignore();
        _wheel += delta;
        // Deltas add up to 120 before a page turns, and negative x turns forward. Example: two
        // deltas of -60 reach -120 and turn one page forward, then the count resets.
        if (qAbs(_wheel) >= 120) {
            _turn(_wheel < 0 ? 1 : -1);
            _wheel = 0;
        }
        event->accept();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Right) return _turn(1);
        if (event->key() == Qt::Key_Left) return _turn(-1);
        QWidget::keyPressEvent(event);
    }
    // Drags that start on the empty part of the pager.
    void mousePressEvent(QMouseEvent* event) override { _dragFrom = event->globalPosition().x(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        const qreal moved = event->globalPosition().x() - _dragFrom;
        if (qAbs(moved) >= kDragToTurn) _turn(moved < 0 ? 1 : -1);
    }
    // A drag that starts on a tile turns the page instead of opening the note.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            _dragFrom = static_cast<QMouseEvent*>(event)->globalPosition().x();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const qreal moved = static_cast<QMouseEvent*>(event)->globalPosition().x() - _dragFrom;
            if (qAbs(moved) >= kDragToTurn) {
                _turn(moved < 0 ? 1 : -1);
                // Returning true keeps the release from the tile, and the tile is repainted
                // because it never got that release.
                static_cast<QWidget*>(watched)->update();
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    // The carousel clamps the page, so turning past either end does nothing.
    void _turn(int by) { _carousel->setCurrentPage(_carousel->currentPage() + by); }
    void _place() {
        const int w = width();
        for (int i = 0; i < _tiles.size(); ++i) {
            // Tile i sits at (i - offset) × (width + gap). Example: width 300 and offset 0.5 put
            // tile 0 at -154 and tile 1 at 154.
            const qreal x = (i - _offset) * (w + kTileGap);
            _tiles[i]->setGeometry(int(std::round(x)), 0, w, height());
        }
    }
    MemoryCarousel* _carousel;
    QList<MemoryCarouselTile*> _tiles;
    QVariantAnimation* _slide = nullptr;
    qreal _offset = 0;
    int _wheel = 0;
    qreal _dragFrom = 0;
};

// One dot a page; the current one is wide and coloured, and a turn blends the two that change.
class MemoryCarouselDots : public QWidget {
public:
    explicit MemoryCarouselDots(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("memoryDots"));
        setFixedHeight(kDotHeight);
        _blend = new QVariantAnimation(this);
        _blend->setDuration(Theme::blendMs);
        _blend->setStartValue(0.0);
        _blend->setEndValue(1.0);
        connect(_blend, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _t = v.toReal();
            update();
        });
    }
    // Sets the count and the current dot with no blend.
    void setPages(int count, int current) {
        _count = count;
        _from = _to = current;
        _t = 1;
        update();
    }
    // The old target becomes the dot that fades; a turn made mid-blend restarts from the new pair.
    // A hidden row lands at once.
    void setCurrent(int current) {
        if (current == _to) return;
        _from = _to;
        _to = current;
        _t = 0;
        if (isVisible())
            _blend->start();
        else
            _t = 1;
        update();
    }
    int count() const { return _count; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = Theme::instance().colors();
        // The target dot gets t, the previous one 1 - t, and all others 0. When _from equals _to,
        // the first test wins and the dot gets the full t.
        auto share = [this](int i) { return i == _to ? _t : i == _from ? 1 - _t : 0.0; };
        qreal total = 0;
        for (int i = 0; i < _count; ++i)
            total += kDotHeight + (kDotWide - kDotHeight) * share(i) + (i ? kDotGap : 0);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        qreal x = (width() - total) / 2;
        const QColor on = Theme::withAlpha(c.primary, 0.60);
        const QColor off = Theme::withAlpha(c.onSurface, 0.15);
        for (int i = 0; i < _count; ++i) {
            const qreal s = share(i);
            const qreal w = kDotHeight + (kDotWide - kDotHeight) * s;
            QColor col;
            // Every channel, alpha included, moves from off to on in proportion to the share.
            col.setRgbF(off.redF() + (on.redF() - off.redF()) * s,
                        off.greenF() + (on.greenF() - off.greenF()) * s,
                        off.blueF() + (on.blueF() - off.blueF()) * s,
                        off.alphaF() + (on.alphaF() - off.alphaF()) * s);
            p.setBrush(col);
            p.drawRoundedRect(QRectF(x, 0, w, kDotHeight), kDotRadius, kDotRadius);
            x += w + kDotGap;
        }
    }

private:
    QVariantAnimation* _blend = nullptr;
    int _count = 0;
    int _from = 0;
    int _to = 0;
    qreal _t = 1;
};

MemoryCarousel::MemoryCarousel(QWidget* parent)
    : HomeBlock(QStringLiteral("memoryCarousel"), QStringLiteral("memoryDismiss"), QStringLiteral("Dismiss"),
                parent) {
    findChild<QWidget*>(QStringLiteral("memoryDismiss"))->setAccessibleName(QStringLiteral("Dismiss memories"));
    _pager = new MemoryCarouselPager(this);
    body()->addWidget(_pager);
    body()->addSpacing(kDotsGap);
    _dots = new MemoryCarouselDots(this);
    body()->addWidget(_dots);
    setHeader(QStringLiteral("history"), QStringLiteral("From your archive"));
}

// Only the ids are compared, so the same notes with changed content keep the old tiles and page.
void MemoryCarousel::setMemories(const QList<Entry>& memories) {
    auto ids = [](const QList<Entry>& list) {
        QStringList out;
        for (const Entry& e : list)
            out << e.id();
        return out;
    };
    if (ids(memories) == ids(_memories)) return;
    _memories = memories;
    _currentPage = 0;
    _rebuildTiles();
}

void MemoryCarousel::_rebuildTiles() {
    // Clamping keeps the page valid for a shorter list; an empty list gives page 0 and no tiles.
    _currentPage = qBound(0, _currentPage, qMax(0, int(_memories.size()) - 1));
    _pager->clear();
    // Only the tiles up to the page in view are built now, so at least the first page appears at
    // once.
    while (_pager->tiles().size() <= _currentPage && _pager->tiles().size() < _memories.size())
        _addNextTile();
    _dots->setPages(int(_memories.size()), _currentPage);
    // The dots are hidden with fewer than two memories.
    _dots->setVisible(showsDots());
    _addTilesInTurns();
}

void MemoryCarousel::_addNextTile() {
    const Entry& e = _memories.at(_pager->tiles().size());
    auto* tile = new MemoryCarouselTile(e, _pager);
    // The note is captured by value, and the returned task runs detached.
    connect(tile, &TintedBox::clicked, this, [this, e] {
        if (onTap) detach(onTap(e), QStringLiteral("HomeScreen"));
    });
    _pager->addTile(tile);
}

void MemoryCarousel::_addTilesInTurns() {
    // The exchange allows one queued call at a time; calls made while one is pending do nothing.
    if (_pager->tiles().size() >= _memories.size() || std::exchange(_tilesPending, true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _tilesPending = false;
            // The count is checked again, because setCurrentPage may have built the remaining
            // tiles before this call ran.
            if (_pager->tiles().size() >= _memories.size()) return;
            _addNextTile();
            _addTilesInTurns();
        },
        Qt::QueuedConnection);
}

bool MemoryCarousel::showsDots() const {
    return _memories.size() >= 2;
}

void MemoryCarousel::setCurrentPage(int page) {
    // Out-of-range pages are clamped, and the same page returns, so the dots do not restart.
    page = qBound(0, page, qMax(0, int(_memories.size()) - 1));
    if (page == _currentPage) return;
    // Missing tiles up to the target are built at once, before the slide.
    while (_pager->tiles().size() <= page)
        _addNextTile();
    _currentPage = page;
    _pager->slideTo(page, true);
    _dots->setCurrent(page);
}

QColor MemoryCarousel::headerIconColor() const {
    return Theme::withAlpha(Theme::instance().colors().primary, 0.70);
}

void MemoryCarousel::restyle() {
    HomeBlock::restyle();
    // Only the block's own part is styled while the pager does not exist yet.
    if (!_pager) return;
    for (MemoryCarouselTile* t : _pager->tiles())
        t->restyle();
    _dots->update();
}
