#include "ScreenAppBar.h"

#include "ui/IconButton.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {
constexpr int kBarHeight = 64;
}

ScreenAppBar::ScreenAppBar(const QString& name, const QString& title, QWidget* parent)
    : QWidget(parent) {
    setObjectName(name + QStringLiteral("AppBar"));
    setFixedHeight(kBarHeight);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(Theme::gap, 0, Theme::gap, 0);
    _row->setSpacing(Theme::gap);
    _back = new IconButton(name + QStringLiteral("BackButton"), QStringLiteral("arrow_back"),
                           QStringLiteral("Back"), this);
    connect(_back, &IconButton::clicked, this, &ScreenAppBar::backRequested);
    _row->addWidget(_back);
    _title = new QLabel(title, this);
    _title->setObjectName(name + QStringLiteral("Title"));
    _row->addWidget(_title, 1);
    connect(&Theme::instance(), &Theme::changed, this, &ScreenAppBar::_restyle);
    _restyle();
}

void ScreenAppBar::addAction(QWidget* action) {
    _row->addWidget(action);
}

QString ScreenAppBar::title() const {
    return _title->text();
}

void ScreenAppBar::_restyle() {
    QFont f = Theme::instance().font(TextStyle::titleLarge);
    f.setWeight(QFont::Bold);
    _title->setFont(f);
    QPalette p = _title->palette();
    p.setColor(QPalette::WindowText, Theme::instance().colors().onSurface);
    _title->setPalette(p);
}
