#include "EntryCard.h"

#include "EntryCardLayout.h"
#include "platform/Async.h"
#include "services/content/ThumbnailService.h"
#include "ui/Accessibility.h"
#include "ui/ImageLoader.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"
#include "utils/DateFormats.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QtMath>

#include <stdexcept>

namespace {

constexpr size_t kCachedWidths = 3;

// Runs after the card may be gone (the detail screen can delete the note and the list its card), so
// it holds its own copies of the callbacks and never touches the card.
QCoro::Task<void> openAndRoute(std::function<QCoro::Task<std::optional<QVariantMap>>(QString)> open,
                               std::function<void(const QString&)> onTagSearch,
                               std::function<void(const QVariantMap&)> onDetailResult, QString entryId) {
    const std::optional<QVariantMap> result = co_await open(entryId);
    if (!result) co_return;
    const QVariant tag = result->value(QStringLiteral("searchTag"));
    if (tag.isValid() && !tag.isNull()) {
        if (onTagSearch) onTagSearch(tag.toString());
        co_return;
    }
    if (onDetailResult) onDetailResult(*result);
}

// The thumbnail first, then the picture itself at a reduced height. The thumbnail's place is known
// only once the store knows its folders; before that the picture itself is the first choice.
QList<ImageLoader::Candidate> pictureCandidates(const QString& imagePath) {
    QList<ImageLoader::Candidate> out;
    try {
        out.append({ThumbnailService::thumbnailPath(imagePath), 0});
    } catch (const std::logic_error&) {
    }
    out.append({imagePath, EntryCard::kFullPictureDecodeHeight});
    return out;
}

} // namespace

EntryCard::EntryCard(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("entryCard"));
    setFocusPolicy(Qt::StrongFocus);
    // Every right-button press reaches mousePressEvent, where it is the long press.
    setContextMenuPolicy(Qt::PreventContextMenu);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setSizePolicy([] {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        return policy;
    }());
    Accessibility::setTraits(this, {QAccessible::Button,
                                    [this] {
                                        // As a click would, so that back at home the focus is here.
                                        setFocus(Qt::OtherFocusReason);
                                        _tap();
                                    },
                                    [this](QAccessible::State& s) {
                                        s.selectable = _selectionMode;
                                        s.selected = _selectionMode && _selected;
                                    }});
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        if (_spinner) _spinner->setColor(Theme::instance().colors().primary);
        update();
    });
}

EntryCard::~EntryCard() {
    _cancelHold();
}

void EntryCard::setEntry(const Entry& entry) {
    const QString title = EntryCardText::title(entry);
    EntryCardText::Body body = EntryCardText::body(entry);
    const bool voice = EntryCardText::isVoice(entry);
    const bool picture = EntryCardText::hasPicture(entry);
    const QString date = formatCompactDate(entry.updatedAt());
    const QString picturePath = picture ? entry.imagePaths().first() : QString();
    // The list hands every card its note again on each change of the list; a card that would look
    // the same keeps its layout and its picture.
    const bool same = !_entry.id().isEmpty() && title == _title && body == _body && voice == _voice &&
                      picture == _hasPicture && date == _date && entry.isPinned() == _entry.isPinned() &&
                      picturePath == (_hasPicture ? _entry.imagePaths().first() : QString());
    _entry = entry;
    if (same) return;
    _title = title;
    _body = std::move(body);
    _voice = voice;
    _hasPicture = picture;
    _date = date;
    setAccessibleName(EntryCardText::spokenName(_title, _date, _voice, entry.isPinned()));
    _invalidateLayout();
    _requestPicture(false);
    _placeSpinner();
}

void EntryCard::setPending(const EntryCardPending& pending) {
    if (pending == _pending) return;
    const bool rowBefore = _hasStatusRow();
    const QString labelBefore = processingLabel();
    _pending = pending;
    if (rowBefore != _hasStatusRow() || labelBefore != processingLabel())
        _invalidateLayout();
    else
        update();
    _placeSpinner();
}

void EntryCard::setSelectionMode(bool on) {
    if (_selectionMode == on) return;
    _selectionMode = on;
    update();
}

void EntryCard::setSelected(bool selected) {
    if (_selected == selected) return;
    _selected = selected;
    QAccessible::State changed;
    changed.selected = true;
    Accessibility::notifyState(this, changed);
    update();
}

const EntryCard::Layout& EntryCard::_layoutFor(int width) const {
    for (size_t i = 0; i < _layouts.size(); ++i) {
        if (_layouts[i]->width != width) continue;
        if (i > 0) std::rotate(_layouts.begin(), _layouts.begin() + i, _layouts.begin() + i + 1);
        return *_layouts.front();
    }
    _layouts.insert(_layouts.begin(), std::make_unique<Layout>(Layout::make(*this, width)));
    if (_layouts.size() > kCachedWidths) _layouts.pop_back();
    return *_layouts.front();
}

void EntryCard::_invalidateLayout() {
    _layouts.clear();
    updateGeometry();
    update();
}

int EntryCard::heightForWidth(int width) const {
    return _layoutFor(width).height;
}

QSize EntryCard::sizeHint() const {
    const int width = qMax(this->width(), minimumSizeHint().width());
    return {width, heightForWidth(width)};
}

QSize EntryCard::minimumSizeHint() const {
    // The height follows the width (heightForWidth); laying the text out at the narrowest width only
    // to report a minimum would cost a layout per card for nothing.
    constexpr int narrowest = 4 * EntryCardMetrics::padding + EntryCardMetrics::checkBadge;
    return {narrowest, 0};
}

void EntryCard::resizeEvent(QResizeEvent*) {
    _placeSpinner();
    // The picture is cut to the header's size; a new width asks for it again and shows the old one
    // scaled until it comes.
    if (_hasPicture && _pictureFill() != _pictureAskedFor) _requestPicture(true);
}

void EntryCard::_placeSpinner() {
    if (!_pending.any()) {
        if (_spinner) _spinner->hide();
        return;
    }
    if (!_spinner) {
        _spinner = new Spinner(EntryCardMetrics::spinner, EntryCardMetrics::spinnerStroke, this);
        _spinner->setObjectName(QStringLiteral("entryCardSpinner"));
    }
    _spinner->move(_layoutFor(width()).spinnerBox.topLeft().toPoint());
    _spinner->show();
}

QSize EntryCard::_pictureFill() const {
    const QSizeF area = _layoutFor(width()).headerClip.boundingRect().size() * devicePixelRatioF();
    return {qCeil(area.width()), qCeil(area.height())};
}

void EntryCard::_requestPicture(bool keepShown) {
    ++_pictureRequest;
    if (!keepShown) {
        _picture = QPixmap();
        _pictureState = _hasPicture ? Picture::loading : Picture::none;
    }
    _pictureAskedFor = {};
    // Until the list gives the card its width, the header's size is not known.
    if (!_hasPicture || !testAttribute(Qt::WA_Resized)) return;
    _pictureAskedFor = _pictureFill();
    const QList<ImageLoader::Candidate> candidates = pictureCandidates(_entry.imagePaths().first());
    // Both schemes darken with the same scrim, so a change of mode keeps the finished picture.
    const ImageLoader::Finish finish = EntryCardHeader::finish(
        _layoutFor(width()).headerClip, Theme::instance().colors().scrim, devicePixelRatioF());
    const QPixmap hit = ImageLoader::instance().cached(candidates, _pictureAskedFor, finish);
    if (!hit.isNull()) {
        _picture = hit;
        _pictureState = Picture::shown;
        return;
    }
    const quint64 request = _pictureRequest;
    ImageLoader::instance().load(candidates, _pictureAskedFor, finish, this,
                                 [this, request](const QPixmap& pixmap) {
                                     if (request != _pictureRequest) return;
                                     _picture = pixmap;
                                     _pictureState = pixmap.isNull() ? Picture::broken : Picture::shown;
                                     update();
                                 });
}

void EntryCard::_tap() {
    if (_selectionMode) {
        if (onToggleSelection) onToggleSelection();
        return;
    }
    if (!openDetail) return;
    auto open = openDetail;
    auto tagSearch = onTagSearch;
    auto detailResult = onDetailResult;
    QString entryId = _entry.id();
    detach(openAndRoute(std::move(open), std::move(tagSearch), std::move(detailResult), std::move(entryId)),
           QStringLiteral("EntryCard"));
}

void EntryCard::_longPress() {
    if (_selectionMode) {
        if (onToggleSelection) onToggleSelection();
    } else if (onEnterSelection) {
        onEnterSelection();
    }
}

void EntryCard::_cancelHold() {
    _hold.cancel();
    _hold = {};
}

void EntryCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        _longPress();
        return;
    }
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    event->accept();
    _pressed = true;
    _holdFired = false;
    _cancelHold();
    _hold = Scheduler::instance().callLater(kLongPress, this, [this] {
        _holdFired = true;
        _pressed = false;
        update();
        _longPress();
    });
    update();
}

void EntryCard::mouseMoveEvent(QMouseEvent* event) {
    // Leaving the card while holding gives up both the tap and the long press.
    if (_pressed && !rect().contains(event->position().toPoint())) {
        _pressed = false;
        _cancelHold();
        update();
    }
}

void EntryCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    event->accept();
    _cancelHold();
    const bool tap = _pressed && !_holdFired && rect().contains(event->position().toPoint());
    _pressed = false;
    update();
    if (tap) _tap();
}

void EntryCard::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (!event->isAutoRepeat()) _tap();
        return;
    case Qt::Key_Menu:
        if (!event->isAutoRepeat()) _longPress();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void EntryCard::enterEvent(QEnterEvent*) {
    update();
}

void EntryCard::leaveEvent(QEvent*) {
    update();
}

bool EntryCard::showsHover() const {
    // Qt reports the pointer leaving only when the pointer moves; a wheel scroll moves the card
    // away under a still pointer, so ask where the pointer is.
    return underMouse() && rect().contains(mapFromGlobal(QCursor::pos()));
}

void EntryCard::moveEvent(QMoveEvent*) {
    if (underMouse()) update();
}
