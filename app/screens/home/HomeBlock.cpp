#include "HomeBlock.h"

#include "ui/IconButton.h"
#include "ui/IconLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// The home column already keeps the blocks 16 from the window's edges, as it keeps the cards.
constexpr int kInset = 0;
constexpr int kHeaderIcon = 14;
constexpr int kHeaderText = 12;
constexpr double kHeaderTracking = 0.3;
constexpr int kCloseIcon = 16;
constexpr int kCloseButton = 24;
constexpr int kHeaderGap = 8;
constexpr int kEndGap = 12;
constexpr int kAfterDivider = 4;

QString css(const QColor& c) {
    return c.name(QColor::HexArgb);
}
} // namespace

HomeBlock::HomeBlock(const QString& objectName, const QString& closeName, const QString& closeTooltip,
                     QWidget* parent)
    : QWidget(parent) {
    setObjectName(objectName);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, kAfterDivider);
    outer->setSpacing(0);

    auto* inset = new QVBoxLayout;
    inset->setContentsMargins(kInset, 0, kInset, 0);
    inset->setSpacing(kHeaderGap);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    _icon = new IconLabel(QString(), this);
    _icon->setObjectName(objectName + QStringLiteral("Icon"));
    header->addWidget(_icon);
    _label = new QLabel(this);
    _label->setObjectName(objectName + QStringLiteral("Label"));
    header->addWidget(_label);
    header->addStretch(1);
    _close = new IconButton(closeName, QStringLiteral("close"), closeTooltip, this);
    _close->setButtonSize(kCloseButton, kCloseIcon);
    connect(_close, &QAbstractButton::clicked, this, [this] {
        if (onDismiss) onDismiss();
    });
    header->addWidget(_close);
    inset->addLayout(header);
    _body = new QVBoxLayout;
    _body->setContentsMargins(0, 0, 0, 0);
    _body->setSpacing(0);
    inset->addLayout(_body);
    outer->addLayout(inset);
    outer->addSpacing(kEndGap);
    _divider = new QWidget(this);
    _divider->setFixedHeight(1);
    _divider->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(_divider);

    connect(&Theme::instance(), &Theme::changed, this, &HomeBlock::restyle);
}

void HomeBlock::setHeader(const QString& icon, const QString& label) {
    _icon->setText(icon);
    _label->setText(label);
    restyle();
}

QString HomeBlock::headerText() const {
    return _label->text();
}

void HomeBlock::restyle() {
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    _icon->setFont(theme.iconFont(kHeaderIcon));
    _icon->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(headerIconColor())));
    QFont label = theme.font(TextStyle::labelMedium);
    label.setPixelSize(kHeaderText);
    label.setLetterSpacing(QFont::AbsoluteSpacing, kHeaderTracking);
    _label->setFont(label);
    _label->setStyleSheet(QStringLiteral("color: %1;").arg(css(Theme::withAlpha(c.onSurface, 0.45))));
    _close->setIconColor(Theme::withAlpha(c.onSurface, 0.30));
    _divider->setStyleSheet(QStringLiteral("background: %1;").arg(css(Theme::withAlpha(c.onSurface, 0.07))));
}
