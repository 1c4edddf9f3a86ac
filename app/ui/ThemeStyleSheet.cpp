// The style sheet and palette of the stock widgets, made from the current scheme and the sizes.
#include "Theme.h"

#include <QHash>
#include <QRegularExpression>

namespace {
QString css(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QColor over(const QColor& base, const QColor& layer, double opacity) {
    const auto ch = [opacity](int b, int l) { return int(b + (l - b) * opacity + 0.5); };
    return QColor(ch(base.red(), layer.red()), ch(base.green(), layer.green()), ch(base.blue(), layer.blue()),
                  base.alpha());
}

// {role} stands for a colour, {name} for a size in px; the values come from the theme.
const char* const sheet = R"(
QLineEdit {
    background: {field}; color: {onSurface}; border: none; border-radius: {fieldRadius}px;
    padding: 0 12px; min-height: {buttonHeight}px;
    selection-background-color: {primary}; selection-color: {onPrimary};
}
QLineEdit:focus { background: {fieldFocus}; }
QLineEdit:disabled { color: {disabledText}; }
QLineEdit[search="true"] { background: {tertiaryContainer}; border-radius: {pillRadius}px; padding: 0 16px; }
QPlainTextEdit {
    background: transparent; color: {onSurface}; border: none;
    selection-background-color: {primary}; selection-color: {onPrimary};
}
QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: {scrollBar}px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: {scrollBar}px; margin: 2px; }
QScrollBar::handle { background: {scrollHandle}; border-radius: {scrollRadius}px; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background: {scrollHandleHover}; }
QScrollBar::handle:vertical { min-height: 32px; }
QScrollBar::handle:horizontal { min-width: 32px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QToolTip {
    background: {inverseSurface}; color: {onInverseSurface}; border: none;
    border-radius: {tooltipRadius}px; padding: 4px 8px;
}
QPushButton {
    background: transparent; color: {primary}; border: none; border-radius: {pillRadius}px;
    padding: 0 12px; min-height: {buttonHeight}px;
}
QPushButton:hover { background: {primaryHover}; }
QPushButton:pressed { background: {primaryPressed}; }
QPushButton:disabled { color: {disabledText}; }
QPushButton[filled="true"] { background: {primary}; color: {onPrimary}; padding: 0 24px; }
QPushButton[filled="true"]:hover { background: {filledHover}; }
QPushButton[filled="true"]:pressed { background: {filledPressed}; }
QPushButton[filled="true"]:disabled { background: {disabledFill}; color: {disabledText}; }
QMenu {
    background: {surfaceContainer}; color: {onSurface}; border: 1px solid {outlineVariant};
    padding: 8px 0;
}
QMenu::item { padding: 0 12px; min-height: {menuItem}px; background: transparent; }
QMenu::item:selected { background: {onSurfaceHover}; }
QMenu::item:disabled { color: {disabledText}; }
QMenu::separator { height: 1px; background: {outlineVariant}; margin: 8px 0; }
QCheckBox { color: {onSurface}; spacing: 12px; }
QCheckBox:disabled { color: {disabledText}; }
QSlider::groove:horizontal { height: 4px; background: {secondaryContainer}; border-radius: 2px; }
QSlider::sub-page:horizontal { background: {primary}; border-radius: 2px; }
QSlider::handle:horizontal {
    background: {primary}; width: 20px; height: 20px; margin: -8px 0; border-radius: 10px;
}
QSlider::handle:horizontal:disabled, QSlider::sub-page:horizontal:disabled { background: {disabledText}; }
)";
} // namespace

QString Theme::styleSheet() const {
    const ColorScheme& c = _current;
    const QHash<QString, QString> values = {
        {QStringLiteral("field"), css(c.surfaceContainerHighest)},
        {QStringLiteral("fieldFocus"), css(over(c.surfaceContainerHighest, c.onSurface, focusOpacity))},
        {QStringLiteral("onSurface"), css(c.onSurface)},
        {QStringLiteral("primary"), css(c.primary)},
        {QStringLiteral("onPrimary"), css(c.onPrimary)},
        {QStringLiteral("tertiaryContainer"), css(c.tertiaryContainer)},
        {QStringLiteral("secondaryContainer"), css(c.secondaryContainer)},
        {QStringLiteral("surfaceContainer"), css(c.surfaceContainer)},
        {QStringLiteral("outlineVariant"), css(c.outlineVariant)},
        {QStringLiteral("inverseSurface"), css(c.inverseSurface)},
        {QStringLiteral("onInverseSurface"), css(c.onInverseSurface)},
        {QStringLiteral("disabledText"), css(withAlpha(c.onSurface, disabledOpacity))},
        {QStringLiteral("disabledFill"), css(withAlpha(c.onSurface, pressedOpacity))},
        {QStringLiteral("primaryHover"), css(withAlpha(c.primary, hoverOpacity))},
        {QStringLiteral("primaryPressed"), css(withAlpha(c.primary, pressedOpacity))},
        {QStringLiteral("filledHover"), css(over(c.primary, c.onPrimary, hoverOpacity))},
        {QStringLiteral("filledPressed"), css(over(c.primary, c.onPrimary, pressedOpacity))},
        {QStringLiteral("onSurfaceHover"), css(withAlpha(c.onSurface, hoverOpacity))},
        {QStringLiteral("scrollHandle"), css(withAlpha(c.onSurfaceVariant, 0.4))},
        {QStringLiteral("scrollHandleHover"), css(withAlpha(c.onSurfaceVariant, 0.7))},
        {QStringLiteral("fieldRadius"), QString::number(fieldRadius)},
        {QStringLiteral("pillRadius"), QString::number(pillRadius)},
        {QStringLiteral("tooltipRadius"), QString::number(tooltipRadius)},
        {QStringLiteral("buttonHeight"), QString::number(buttonHeight)},
        {QStringLiteral("menuItem"), QString::number(buttonHeight)},
        {QStringLiteral("scrollBar"), QString::number(scrollBarWidth)},
        {QStringLiteral("scrollRadius"), QString::number((scrollBarWidth - 4) / 2)},
    };
    static const QRegularExpression token(QStringLiteral("\\{([A-Za-z]+)\\}"));
    const QString text = QString::fromLatin1(sheet);
    QString out;
    out.reserve(text.size() + 1024);
    qsizetype at = 0;
    for (auto it = token.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(text).mid(at, m.capturedStart() - at);
        out += values.value(m.captured(1));
        Q_ASSERT(values.contains(m.captured(1)));
        at = m.capturedEnd();
    }
    out += QStringView(text).mid(at);
    return out;
}

QPalette Theme::palette() const {
    const ColorScheme& c = _current;
    QPalette p;
    p.setColor(QPalette::Window, c.background);
    p.setColor(QPalette::WindowText, c.onSurface);
    p.setColor(QPalette::Base, c.surface);
    p.setColor(QPalette::AlternateBase, c.surfaceContainer);
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
    p.setColor(QPalette::Button, c.surfaceContainerHigh);
    p.setColor(QPalette::ButtonText, c.primary);
    p.setColor(QPalette::BrightText, c.onPrimary);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    p.setColor(QPalette::ToolTipBase, c.inverseSurface);
    p.setColor(QPalette::ToolTipText, c.onInverseSurface);
    p.setColor(QPalette::Link, c.primary);
    p.setColor(QPalette::LinkVisited, c.primary);
    p.setColor(QPalette::Light, c.surfaceBright);
    p.setColor(QPalette::Midlight, c.outlineVariant);
    p.setColor(QPalette::Mid, c.outline);
    p.setColor(QPalette::Dark, c.outline);
    p.setColor(QPalette::Shadow, c.shadow);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, withAlpha(c.onSurface, disabledOpacity));
    return p;
}
