#pragma once
// One note of the home list, painted by hand: the picture header or the title row, the voice,
// checklist or text preview, the processing row and the pin mark, the selected look. Everything it
// shows comes from the note and the four pending answers the list hands it; a click opens the note
// and routes the detail screen's result, a long press (held 500 ms, or a right-click) selects.
//
// Its text is laid out once per width (heightForWidth lets a list size it), and its picture comes
// from ImageLoader, so painting reads no file.

#include "models/Entry.h"
#include "platform/Scheduler.h"
#include "screens/home/EntryCardText.h"

#include <QCoroTask>
#include <QPixmap>
#include <QVariantMap>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class Spinner;

class EntryCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPictureHeight = 200;
    static constexpr int kFullPictureDecodeHeight = 600;
    static constexpr std::chrono::milliseconds kLongPress{500};

    explicit EntryCard(QWidget* parent = nullptr);
    ~EntryCard() override;

    void setEntry(const Entry& entry);
    const Entry& entry() const { return _entry; }
    // Repaints only when an answer changed.
    void setPending(const EntryCardPending& pending);
    const EntryCardPending& pending() const { return _pending; }
    void setSelectionMode(bool on);
    bool isSelectionMode() const { return _selectionMode; }
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }

    // What a person sees, for the list and for tests.
    const QString& title() const { return _title; }
    const EntryCardText::Body& body() const { return _body; }
    QString processingLabel() const { return EntryCardText::processingLabel(_pending); }
    bool showsPinMark() const { return _entry.isPinned(); }
    bool showsMicBadge() const { return _voice; }
    enum class Picture { none, loading, shown, broken };
    Picture pictureState() const { return _pictureState; }
    // The picture shown in the header (null unless pictureState() is shown).
    const QPixmap& picture() const { return _picture; }
    // Whether the hover layer is drawn: the pointer is over the card now, not merely when it last moved.
    bool showsHover() const;

    // Set by the list.
    std::function<void(const QString& tag)> onTagSearch;
    std::function<void(const QVariantMap& result)> onDetailResult;
    std::function<void()> onEnterSelection;
    std::function<void()> onToggleSelection;
    // Opens the detail screen for a note and gives its result when it closes.
    std::function<QCoro::Task<std::optional<QVariantMap>>(QString entryId)> openDetail;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void moveEvent(QMoveEvent*) override;

private:
    struct Layout;
    const Layout& _layoutFor(int width) const;
    void _invalidateLayout();
    bool _hasStatusRow() const { return _pending.any() || _entry.isPinned(); }
    void _placeSpinner();
    void _requestPicture(bool keepShown);
    QSize _pictureFill() const;
    void _tap();
    void _longPress();
    void _cancelHold();
    void _paintPicture(QPainter& p, const Layout& l) const;
    void _paintBody(QPainter& p, const Layout& l) const;
    void _paintStatus(QPainter& p, const Layout& l) const;
    void _paintSelection(QPainter& p) const;

    Entry _entry;
    EntryCardPending _pending;
    bool _selectionMode = false;
    bool _selected = false;

    QString _title;
    QString _date;
    EntryCardText::Body _body;
    bool _voice = false;
    bool _hasPicture = false;

    Picture _pictureState = Picture::none;
    QPixmap _picture;
    quint64 _pictureRequest = 0;
    QSize _pictureAskedFor; // the header size the picture was asked for, in device pixels

    mutable std::vector<std::unique_ptr<Layout>> _layouts; // most recent width first
    Spinner* _spinner = nullptr;

    bool _pressed = false;
    bool _holdFired = false;
    Scheduler::Handle _hold;
};
