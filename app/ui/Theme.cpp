#include "Theme.h"

#include "DesktopColorScheme.h"
#include "ThemeSchemes.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>
#include <QVariantAnimation>

namespace {
ColorScheme generated(bool dark) {
    ColorScheme s;
    for (size_t i = 0; i < schemeRoleCount; ++i) {
        const SchemeRole& role = schemeRoles[i];
        s.*role.member = QColor::fromRgba(dark ? role.dark : role.light);
    }
    return s;
}

// The app's own colours over the generated light scheme.
ColorScheme makeLight() {
    ColorScheme s = generated(false);
    s.surface = QColor(0xFFFFFF);
    s.onSurface = QColor(0x1A1C1E);
    s.tertiaryContainer = QColor(0xE8EAF6);
    s.background = QColor(0xF5F7FA);
    s.card = QColor(0xFFFFFF);
    s.cardBorder = QColor(0xE0E0E0);
    s.textLarge = QColor(0x1A1C1E);
    s.textMedium = QColor(0x44474E);
    s.orange = QColor(0xFF9800);
    s.deepOrange = QColor(0xFF5722);
    s.askStart = QColor(0x8A2BE2);
    s.askEnd = QColor(0xC746CC);
    return s;
}

ColorScheme makeDark() {
    ColorScheme s = generated(true);
    s.surface = QColor(0x1E2030);
    s.onSurface = QColor(0xFFFFFF);
    s.tertiaryContainer = QColor(0x282A40);
    s.background = QColor(0x0F111A);
    s.card = QColor(0x1E2030);
    s.cardBorder = Theme::withAlpha(QColor(0xFFFFFF), 0.05);
    s.textLarge = QColor(0xFFFFFF);
    s.textMedium = QColor(0xE2E2E6);
    s.orange = QColor(0xFF9800);
    s.deepOrange = QColor(0xFF5722);
    s.askStart = QColor(0x8A2BE2);
    s.askEnd = QColor(0xC746CC);
    return s;
}

QColor mix(const QColor& a, const QColor& b, double t) {
    auto ch = [t](int x, int y) { return int(x + (y - x) * t + 0.5); };
    return QColor(ch(a.red(), b.red()), ch(a.green(), b.green()), ch(a.blue(), b.blue()),
                  ch(a.alpha(), b.alpha()));
}

const QString textFamily = QStringLiteral("Roboto");
const QString iconFamily = QStringLiteral("Material Icons");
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

QColor Theme::withAlpha(const QColor& color, double opacity) {
    QColor c = color;
    c.setAlpha(qRound(color.alpha() * opacity));
    return c;
}

Theme& Theme::instance() {
    static Theme* theme = new Theme();
    return *theme;
}

Theme::Theme()
    : _current(lightScheme()) {}

void Theme::_apply(const ColorScheme& scheme, bool settled) {
    _current = scheme;
    emit changed();
    if (!settled) return;
    _restyle();
    emit this->settled();
}

void Theme::setDark(bool dark, bool animate) {
    if (_blend) _blend->stop();
    _dark = dark;
    const ColorScheme& target = dark ? darkScheme() : lightScheme();
    if (!animate) {
        _apply(target, true);
        return;
    }
    if (!_blend) _blend = new QVariantAnimation(this);
    const ColorScheme start = _current;
    _blend->disconnect(this);
    _blend->setDuration(blendMs);
    _blend->setStartValue(0.0);
    _blend->setEndValue(1.0);
    connect(_blend, &QVariantAnimation::valueChanged, this, [this, start, target](const QVariant& v) {
        const double t = v.toDouble();
        _apply(t >= 1.0 ? target : ColorScheme::blend(start, target, t), t >= 1.0);
    });
    _blend->start();
}

void Theme::followDesktop() {
    if (_desktop) return;
    const bool paletteDark = DesktopColorScheme::isDarkPalette(QGuiApplication::palette());
    followDesktop(new DesktopColorScheme(QDBusConnection::sessionBus(), paletteDark));
}

void Theme::followDesktop(DesktopColorScheme* source) {
    if (_desktop) return;
    _desktop = source;
    _desktop->setParent(this);
    setDark(_desktop->isDark(), false);
    // The first answer comes before the first frame in practice, so it switches at once; later
    // changes are the person's and blend.
    connect(_desktop, &DesktopColorScheme::darkChanged, this, [this](bool dark) {
        const bool animate = _desktopAnswered;
        _desktopAnswered = true;
        if (dark != _dark) setDark(dark, animate);
    });
    _desktop->start();
}

QFont Theme::font(TextStyle style) const {
    struct Spec {
        int px;
        QFont::Weight weight;
        qreal tracking;
    };
    // Size, weight and letter spacing of the Material 3 type scale.
    static constexpr Spec specs[] = {
        {57, QFont::Normal, -0.25}, {45, QFont::Normal, 0},    {36, QFont::Normal, 0},
        {32, QFont::Normal, 0},     {28, QFont::Normal, 0},    {24, QFont::Normal, 0},
        {22, QFont::Normal, 0},     {16, QFont::Medium, 0.15}, {14, QFont::Medium, 0.1},
        {16, QFont::Normal, 0.5},   {14, QFont::Normal, 0.25}, {12, QFont::Normal, 0.4},
        {14, QFont::Medium, 0.1},   {12, QFont::Medium, 0.5},  {11, QFont::Medium, 0.5},
    };
    const Spec& s = specs[int(style)];
    QFont f = QApplication::font();
    if (hasTextFont()) f.setFamily(textFamily);
    f.setPixelSize(s.px);
    f.setWeight(s.weight);
    f.setLetterSpacing(QFont::AbsoluteSpacing, s.tracking);
    return f;
}

int Theme::lineHeight(TextStyle style) {
    static constexpr int heights[] = {64, 52, 44, 40, 36, 32, 28, 24, 20, 24, 20, 16, 20, 16, 16};
    return heights[int(style)];
}

QFont Theme::iconFont(int pixelSize) const {
    QFont f(iconFamily);
    f.setPixelSize(pixelSize);
    return f;
}

bool Theme::hasIconFont() const {
    if (_fonts < 0) {
        const QStringList families = QFontDatabase::families();
        _fonts = (families.contains(textFamily) ? 1 : 0) | (families.contains(iconFamily) ? 2 : 0);
    }
    return _fonts & 2;
}

bool Theme::hasTextFont() const {
    hasIconFont();
    return _fonts & 1;
}

void Theme::installStyleSheet(QApplication& app) {
    _styled = &app;
    // One base style under the sheet everywhere, so the parts the sheet leaves to it (check marks)
    // look the same on every desktop.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
    app.setFont(font(TextStyle::bodyMedium));
    _restyle();
}

void Theme::_restyle() {
    if (!_styled) return;
    _styled->setPalette(palette());
    _styled->setStyleSheet(styleSheet());
}
