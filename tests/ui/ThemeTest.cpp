#include "ui/Theme.h"
#include "KitPixels.h"
#include "RunTask.h"

#include <QApplication>
#include <QFontMetrics>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

struct RoleCase {
    const char* name;
    QColor ColorScheme::*member;
    QRgb light;
    QRgb dark;
};

// The app's own colours, exactly as the start-up table gives them.
const RoleCase overrides[] = {
    {"surface", &ColorScheme::surface, 0xFFFFFFFF, 0xFF1E2030},
    {"onSurface", &ColorScheme::onSurface, 0xFF1A1C1E, 0xFFFFFFFF},
    {"tertiaryContainer", &ColorScheme::tertiaryContainer, 0xFFE8EAF6, 0xFF282A40},
    {"background", &ColorScheme::background, 0xFFF5F7FA, 0xFF0F111A},
    {"card", &ColorScheme::card, 0xFFFFFFFF, 0xFF1E2030},
    {"cardBorder", &ColorScheme::cardBorder, 0xFFE0E0E0, qRgba(255, 255, 255, 13)},
    {"textLarge", &ColorScheme::textLarge, 0xFF1A1C1E, 0xFFFFFFFF},
    {"textMedium", &ColorScheme::textMedium, 0xFF44474E, 0xFFE2E2E6},
};

// Tonal-spot roles of seed #3F51B5 (light) and #2196F3 (dark), as the reference library gives them.
const RoleCase generatedRoles[] = {
    {"primary", &ColorScheme::primary, 0xFF515B92, 0xFFA0CAFD},
    {"onPrimary", &ColorScheme::onPrimary, 0xFFFFFFFF, 0xFF003258},
    {"secondaryContainer", &ColorScheme::secondaryContainer, 0xFFE0E1F9, 0xFF3B4858},
    {"tertiary", &ColorScheme::tertiary, 0xFF77536D, 0xFFD6BEE4},
    {"error", &ColorScheme::error, 0xFFBA1A1A, 0xFFFFB4AB},
    {"outline", &ColorScheme::outline, 0xFF767680, 0xFF8D9199},
    {"surfaceContainerHighest", &ColorScheme::surfaceContainerHighest, 0xFFE4E1E9, 0xFF32353A},
    {"onInverseSurface", &ColorScheme::onInverseSurface, 0xFFF2EFF7, 0xFF2E3135},
};

void expectRoles(const RoleCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const RoleCase& c = cases[i];
        EXPECT_EQ((Theme::lightScheme().*c.member).rgba(), c.light) << "light " << c.name;
        EXPECT_EQ((Theme::darkScheme().*c.member).rgba(), c.dark) << "dark " << c.name;
    }
}

} // namespace

TEST(Theme, AppliesTheAppsOverridesExactly) {
    expectRoles(overrides, std::size(overrides));
}

TEST(Theme, TakesTheOtherRolesFromTheGeneratedSchemes) {
    expectRoles(generatedRoles, std::size(generatedRoles));
}

TEST(Theme, EveryRoleOfBothSchemesIsSet) {
    for (const ColorScheme* s : {&Theme::lightScheme(), &Theme::darkScheme()}) {
        const QColor* role = &s->primary;
        for (size_t i = 0; i < sizeof(ColorScheme) / sizeof(QColor); ++i)
            EXPECT_TRUE(role[i].isValid()) << "role " << i;
    }
}

TEST(Theme, SwitchesAtOnceWithoutAnimation) {
    Theme& theme = Theme::instance();
    int changes = 0, settles = 0;
    QObject guard;
    QObject::connect(&theme, &Theme::changed, &guard, [&] { ++changes; });
    QObject::connect(&theme, &Theme::settled, &guard, [&] { ++settles; });
    theme.setDark(true, false);
    EXPECT_TRUE(theme.isDark());
    EXPECT_EQ(theme.colors().surface, Theme::darkScheme().surface);
    EXPECT_EQ(theme.colors().primary, Theme::darkScheme().primary);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(settles, 1);
    theme.setDark(false, false);
    EXPECT_EQ(theme.colors().background, Theme::lightScheme().background);
}

TEST(Theme, AnimatedSwitchBlendsThenSettlesOnTheTarget) {
    Theme& theme = Theme::instance();
    theme.setDark(false, false);
    QList<QColor> steps;
    bool settled = false;
    QObject guard;
    QObject::connect(&theme, &Theme::changed, &guard, [&] { steps.append(theme.colors().background); });
    QObject::connect(&theme, &Theme::settled, &guard, [&] { settled = true; });
    theme.setDark(true);
    ASSERT_TRUE(pumpUntil([&] { return settled; }, std::chrono::seconds(5)));
    EXPECT_EQ(theme.colors().background, Theme::darkScheme().background);
    const QColor from = Theme::lightScheme().background, to = Theme::darkScheme().background;
    const bool between = std::any_of(steps.begin(), steps.end(), [&](const QColor& c) {
        return c.red() < from.red() && c.red() > to.red();
    });
    EXPECT_TRUE(between) << "no step between the two schemes";
}

TEST(Theme, StyleSheetFollowsTheSchemeAndIsReappliedOnChange) {
    Theme& theme = Theme::instance();
    theme.setDark(false, false);
    theme.installStyleSheet(*qApp);
    const QString light = qApp->styleSheet();
    EXPECT_FALSE(light.isEmpty());
    static const QRegularExpression unresolved(QStringLiteral("\\{[A-Za-z]+\\}"));
    EXPECT_FALSE(unresolved.match(light).hasMatch()) << light.toStdString();
    for (const char* selector :
         {"QLineEdit", "QPlainTextEdit", "QScrollBar::handle", "QToolTip", "QPushButton[filled=\"true\"]",
          "QMenu::item", "QCheckBox", "QSlider::handle"})
        EXPECT_TRUE(light.contains(QLatin1String(selector))) << selector;
    EXPECT_EQ(qApp->palette().color(QPalette::PlaceholderText), Theme::lightScheme().onSurfaceVariant);

    theme.setDark(true, false);
    const QString dark = qApp->styleSheet();
    EXPECT_NE(dark, light);
    const QColor primary = Theme::darkScheme().primary;
    EXPECT_TRUE(dark.contains(
        QStringLiteral("rgba(%1, %2, %3, 255)").arg(primary.red()).arg(primary.green()).arg(primary.blue())));
    EXPECT_EQ(qApp->palette().color(QPalette::PlaceholderText), Theme::darkScheme().onSurfaceVariant);
}

TEST(Theme, TypeScaleInRoboto) {
    const Theme& theme = Theme::instance();
    struct Case {
        TextStyle style;
        int px;
        QFont::Weight weight;
        int lineHeight;
    };
    const Case cases[] = {
        {TextStyle::headlineSmall, 24, QFont::Normal, 32}, {TextStyle::titleLarge, 22, QFont::Normal, 28},
        {TextStyle::titleMedium, 16, QFont::Medium, 24},   {TextStyle::bodyLarge, 16, QFont::Normal, 24},
        {TextStyle::bodyMedium, 14, QFont::Normal, 20},    {TextStyle::bodySmall, 12, QFont::Normal, 16},
        {TextStyle::labelLarge, 14, QFont::Medium, 20},    {TextStyle::labelSmall, 11, QFont::Medium, 16},
    };
    for (const Case& c : cases) {
        const QFont f = theme.font(c.style);
        EXPECT_EQ(f.pixelSize(), c.px) << int(c.style);
        EXPECT_EQ(f.weight(), c.weight) << int(c.style);
        EXPECT_EQ(Theme::lineHeight(c.style), c.lineHeight) << int(c.style);
        if (theme.hasTextFont()) {
            EXPECT_EQ(f.family(), QStringLiteral("Roboto"));
        }
    }
}

TEST(Theme, IconFontDrawsTheLigatureAsOneGlyph) {
    const Theme& theme = Theme::instance();
    if (!theme.hasIconFont()) GTEST_SKIP() << "Material Icons font not installed";
    const QFont font = theme.iconFont(40);
    const QString name = QStringLiteral("push_pin");
    // One glyph as wide as the font is high, not the eight letters of its name.
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(name), 48);
    const QImage image = kit_pixels::paint(QSize(48, 48), [&](QPainter& p) {
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(0, 0, 48, 48), Qt::AlignCenter, name);
    });
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += qAlpha(image.pixel(x, y)) > 128;
    EXPECT_GT(ink, 100);
}
