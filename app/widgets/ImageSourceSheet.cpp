#include "ImageSourceSheet.h"

#include "ui/Icons.h"
#include "ui/KitButton.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int kRowHeight = 56;

// A list row: an icon and a label, the whole row pressable.
class SourceRow : public KitButton {
public:
    SourceRow(const QString& objectName, const QString& icon, const QString& label, QWidget* parent)
        : KitButton(objectName, label, parent)
        , _icon(icon) {
        setText(label);
        setFixedHeight(kRowHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const Theme& theme = Theme::instance();
        const ColorScheme& c = theme.colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (const double layer = stateOpacity(); layer > 0)
            p.fillRect(rect(), Theme::withAlpha(c.onSurface, layer));
        const QRectF icon(Theme::margin, (height() - Theme::iconSize) / 2.0, Theme::iconSize,
                          Theme::iconSize);
        Icons::draw(p, icon, _icon, c.onSurfaceVariant);
        p.setFont(theme.font(TextStyle::bodyLarge));
        p.setPen(c.onSurface);
        p.drawText(rect().adjusted(Theme::margin * 2 + Theme::iconSize, 0, -Theme::margin, 0),
                   Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QString _icon;
};
} // namespace

QCoro::Task<std::optional<ImageService::ImageSource>> chooseImageSource(QWidget* context) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("imageSourceSheet"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, Theme::margin);
    layout->setSpacing(0);
    const struct {
        const char* name;
        const char* icon;
        const char* label;
        ImageService::ImageSource source;
    } rows[] = {
        {"takePhoto", "photo_camera", "Take Photo", ImageService::ImageSource::Camera},
        {"chooseFromGallery", "photo_library", "Choose from Gallery", ImageService::ImageSource::Gallery},
    };
    for (const auto& r : rows) {
        auto* row = new SourceRow(QString::fromLatin1(r.name), QString::fromLatin1(r.icon),
                                  QString::fromLatin1(r.label), content);
        const int source = int(r.source);
        QObject::connect(row, &QAbstractButton::clicked, row, [row, source] { Sheet::close(row, source); });
        layout->addWidget(row);
    }
    SheetOptions options{.heightFraction = 0.5,
                         .fitContent = true,
                         .objectName = QStringLiteral("imageSource"),
                         .cornerRadius = 24};
    const QVariant chosen = co_await Sheet::open(context, content, options);
    if (!chosen.isValid()) co_return std::nullopt;
    co_return static_cast<ImageService::ImageSource>(chosen.toInt());
}
