#include "EditorImageStrip.h"

#include "ui/Accessibility.h"
#include "ui/Icons.h"
#include "ui/ImageLoader.h"
#include "ui/KitButton.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace {
constexpr int kTileRadius = 12;
constexpr int kCrossSize = 24;

// The small dark circle with a white cross.
class RemoveCross : public KitButton {
public:
    RemoveCross(int index, int count, QWidget* parent)
        : KitButton(QStringLiteral("removeImage%1").arg(index),
                    Accessibility::actingOn(QStringLiteral("Remove image"),
                                            QStringLiteral("picture %1 of %2").arg(index + 1).arg(count)),
                    parent) {
        setFixedSize(kCrossSize, kCrossSize);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, isDown() ? 200 : 150));
        p.drawEllipse(rect());
        Icons::draw(p, QRectF(rect()).adjusted(4, 4, -4, -4), QStringLiteral("close"), Qt::white);
    }
};

class ImageTile : public QWidget {
public:
    ImageTile(const QString& path, QWidget* parent)
        : QWidget(parent)
        , _path(path) {
        setFixedSize(EditorImageStrip::kTileSize, EditorImageStrip::kTileSize);
        _request();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = Theme::instance().colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kTileRadius, kTileRadius);
        p.fillPath(shape, c.surfaceContainerHigh);
        if (!_pixmap.isNull()) {
            p.save();
            p.setClipPath(shape);
            p.drawPixmap(rect(), _pixmap);
            p.restore();
        }
        p.setPen(QPen(c.outlineVariant, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }

private:
    void _request() {
        const QSize fill = size() * devicePixelRatioF();
        const QList<ImageLoader::Candidate> candidates{{_path, 0}};
        _pixmap = ImageLoader::instance().cached(candidates, fill);
        setProperty("decoded", !_pixmap.isNull());
        if (!_pixmap.isNull()) return;
        QPointer<ImageTile> self(this);
        ImageLoader::instance().load(candidates, fill, {}, this, [self](const QPixmap& pixmap) {
            if (!self) return;
            self->_pixmap = pixmap;
            self->setProperty("decoded", true);
            self->update();
        });
    }
    QString _path;
    QPixmap _pixmap;
};
} // namespace

EditorImageStrip::EditorImageStrip(QWidget* parent)
    : QScrollArea(parent)
    , _row(new QWidget(this))
    , _layout(new QHBoxLayout(_row)) {
    setObjectName(QStringLiteral("imageStrip"));
    setFixedHeight(kStripHeight);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    _row->setObjectName(QStringLiteral("imageStripRow"));
    _row->setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    _layout->setContentsMargins(Theme::margin, (kStripHeight - kTileSize) / 2, Theme::margin, 0);
    _layout->setSpacing(Theme::gap);
    _layout->addStretch(1);
    setWidget(_row);
}

void EditorImageStrip::setImages(const QStringList& paths) {
    if (paths == _paths) return;
    _paths = paths;
    while (QLayoutItem* item = _layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < paths.size(); ++i) {
        auto* tile = new ImageTile(paths[i], _row);
        tile->setObjectName(QStringLiteral("imageTile%1").arg(i));
        tile->setAccessibleName(QStringLiteral("Picture %1 of %2").arg(i + 1).arg(paths.size()));
        auto* cross = new RemoveCross(i, int(paths.size()), tile);
        cross->move(kTileSize - kCrossSize - 6, 6);
        connect(cross, &QAbstractButton::clicked, this, [this, i] { emit removeRequested(i); });
        _layout->addWidget(tile);
    }
    _layout->addStretch(1);
}
