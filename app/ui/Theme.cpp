#include "Theme.h"

#include <QFontDatabase>
#include <QVariantAnimation>

namespace {
// Stand-in tables until the generated schemes are in; the overrides are the app's own.
ColorScheme makeLight() {
    ColorScheme s;
    s.primary = QColor(0x4A5C92);
    s.onPrimary = Qt::white;
    s.primaryContainer = QColor(0xDBE1FF);
    s.onPrimaryContainer = QColor(0x00174B);
    s.secondary = QColor(0x595E72);
    s.onSecondary = Qt::white;
    s.secondaryContainer = QColor(0xDEE1F9);
    s.onSecondaryContainer = QColor(0x161B2C);
    s.tertiary = QColor(0x75546F);
    s.onTertiary = Qt::white;
    s.tertiaryContainer = QColor(0xE8EAF6);
    s.onTertiaryContainer = QColor(0x2C1229);
    s.error = QColor(0xBA1A1A);
    s.onError = Qt::white;
    s.errorContainer = QColor(0xFFDAD6);
    s.onErrorContainer = QColor(0x410002);
    s.surface = Qt::white;
    s.onSurface = QColor(0x1A1C1E);
    s.surfaceVariant = QColor(0xE2E2EC);
    s.onSurfaceVariant = QColor(0x45464F);
    s.outline = QColor(0x757680);
    s.outlineVariant = QColor(0xC5C6D0);
    s.inverseSurface = QColor(0x2F3036);
    s.onInverseSurface = QColor(0xF1F0F7);
    s.inversePrimary = QColor(0xB4C5FF);
    s.scrim = Qt::black;
    s.shadow = Qt::black;
    s.background = QColor(0xF5F7FA);
    s.card = Qt::white;
    s.cardBorder = QColor(0xE0E0E0);
    s.textLarge = QColor(0x1A1C1E);
    s.textMedium = QColor(0x44474E);
    return s;
}
ColorScheme makeDark() {
    ColorScheme s;
    s.primary = QColor(0x9ECAFF);
    s.onPrimary = QColor(0x003258);
    s.primaryContainer = QColor(0x00497D);
    s.onPrimaryContainer = QColor(0xD1E4FF);
    s.secondary = QColor(0xBBC7DB);
    s.onSecondary = QColor(0x253140);
    s.secondaryContainer = QColor(0x3B4858);
    s.onSecondaryContainer = QColor(0xD7E3F7);
    s.tertiary = QColor(0xD6BEE4);
    s.onTertiary = QColor(0x3B2948);
    s.tertiaryContainer = QColor(0x282A40);
    s.onTertiaryContainer = QColor(0xF2DAFF);
    s.error = QColor(0xFFB4AB);
    s.onError = QColor(0x690005);
    s.errorContainer = QColor(0x93000A);
    s.onErrorContainer = QColor(0xFFDAD6);
    s.surface = QColor(0x1E2030);
    s.onSurface = Qt::white;
    s.surfaceVariant = QColor(0x43474E);
    s.onSurfaceVariant = QColor(0xC3C7CF);
    s.outline = QColor(0x8D9199);
    s.outlineVariant = QColor(0x43474E);
    s.inverseSurface = QColor(0xE2E2E6);
    s.onInverseSurface = QColor(0x2F3033);
    s.inversePrimary = QColor(0x0061A4);
    s.scrim = Qt::black;
    s.shadow = Qt::black;
    s.background = QColor(0x0F111A);
    s.card = QColor(0x1E2030);
    s.cardBorder = QColor(255, 255, 255, 13);
    s.textLarge = Qt::white;
    s.textMedium = QColor(0xE2E2E6);
    return s;
}

QColor mix(const QColor& a, const QColor& b, double t) {
    auto ch = [t](int x, int y) { return int(x + (y - x) * t + 0.5); };
    return QColor(ch(a.red(), b.red()), ch(a.green(), b.green()), ch(a.blue(), b.blue()),
                  ch(a.alpha(), b.alpha()));
}
} // namespace

ColorScheme ColorScheme::blend(const ColorScheme& from, const ColorScheme& to, double t) {
    ColorScheme out;
    const QColor* a = &from.primary;
    const QColor* b = &to.primary;
    QColor* o = &out.primary;
    constexpr size_t n = sizeof(ColorScheme) / sizeof(QColor);
    for (size_t i = 0; i < n; ++i)
        o[i] = mix(a[i], b[i], t);
    return out;
}

const ColorScheme& Theme::lightScheme() {
    static const ColorScheme s = makeLight();
    return s;
}
const ColorScheme& Theme::darkScheme() {
    static const ColorScheme s = makeDark();
    return s;
}

Theme& Theme::instance() {
    static Theme* theme = new Theme();
    return *theme;
}

Theme::Theme()
    : _current(lightScheme()) {}

void Theme::_apply(const ColorScheme& scheme) {
    _current = scheme;
    emit changed();
}

void Theme::setDark(bool dark, bool animate) {
    if (_blend) _blend->stop();
    _dark = dark;
    const ColorScheme& target = dark ? darkScheme() : lightScheme();
    if (!animate) {
        _apply(target);
        return;
    }
    if (!_blend) _blend = new QVariantAnimation(this);
    const ColorScheme start = _current;
    _blend->disconnect(this);
    _blend->setDuration(200);
    _blend->setStartValue(0.0);
    _blend->setEndValue(1.0);
    connect(_blend, &QVariantAnimation::valueChanged, this, [this, start, target](const QVariant& v) {
        _apply(ColorScheme::blend(start, target, v.toDouble()));
    });
    _blend->start();
}

void Theme::followDesktop() {}

QFont Theme::font(TextStyle style) const {
    QFont f(QStringLiteral("Roboto"));
    struct Spec {
        int px;
        QFont::Weight weight;
    };
    static constexpr Spec specs[] = {
        {24, QFont::Normal}, {22, QFont::Normal}, {16, QFont::Medium}, {14, QFont::Medium},
        {16, QFont::Normal}, {14, QFont::Normal}, {12, QFont::Normal}, {14, QFont::Medium},
        {12, QFont::Medium}, {11, QFont::Medium},
    };
    const Spec& s = specs[int(style)];
    f.setPixelSize(s.px);
    f.setWeight(s.weight);
    return f;
}

QFont Theme::iconFont(int pixelSize) const {
    QFont f(QStringLiteral("Material Icons"));
    f.setPixelSize(pixelSize);
    return f;
}

bool Theme::hasIconFont() const {
    return QFontDatabase::families().contains(QStringLiteral("Material Icons"));
}

QString Theme::styleSheet() const {
    return QString();
}
