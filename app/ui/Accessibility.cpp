#include "Accessibility.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QMenu>
#include <QWidget>

namespace {
constexpr char kDecorative[] = "lorelightA11yDecorative";
constexpr char kCovering[] = "lorelightA11yCovering";
constexpr char kOverlayHost[] = "lorelightA11yOverlayHost";

QHash<const QObject*, Accessibility::Traits>& traitsTable() {
    static QHash<const QObject*, Accessibility::Traits> table;
    return table;
}

const Accessibility::Traits* traitsOf(const QObject* object) {
    const auto& table = traitsTable();
    const auto it = table.constFind(object);
    return it == table.constEnd() ? nullptr : &*it;
}

// The children Qt lists for a widget, less those an overlay covers.
QList<QWidget*> shownChildren(const QWidget* parent) {
    QList<QWidget*> all;
    for (QObject* object : parent->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (child && !child->isWindow() && !qobject_cast<QMenu*>(child)) all.append(child);
    }
    if (!parent->property(kOverlayHost).toBool()) return all;
    for (qsizetype i = all.size() - 1; i >= 0; --i)
        if (all[i]->property(kCovering).toBool() && all[i]->isVisible()) return all.mid(i);
    return all;
}

// Under an overlay: a screen reader holding on to a control it found before the overlay opened
// must not press it through the overlay.
bool covered(const QWidget* widget) {
    for (const QWidget* w = widget; w && w->parentWidget(); w = w->parentWidget())
        if (w->parentWidget()->property(kOverlayHost).toBool() &&
            !shownChildren(w->parentWidget()).contains(const_cast<QWidget*>(w)))
            return true;
    return false;
}

class KitAccessible : public QAccessibleWidget {
public:
    KitAccessible(QWidget* widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role) {}

    QStringList actionNames() const override {
        QStringList names;
        const Accessibility::Traits* traits = traitsOf(object());
        if (traits && traits->press) {
            names.append(pressAction());
            if (state().checkable) names.append(toggleAction());
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        const Accessibility::Traits* traits = traitsOf(object());
        if (traits && traits->press && (name == pressAction() || name == toggleAction())) {
            if (widget()->isEnabled() && !covered(widget())) traits->press();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (const Accessibility::Traits* traits = traitsOf(object()); traits && traits->state)
            traits->state(s);
        return s;
    }

    int childCount() const override { return int(shownChildren(widget()).size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> children = shownChildren(widget());
        if (index < 0 || index >= children.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(children.at(index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        return int(shownChildren(widget()).indexOf(qobject_cast<QWidget*>(child->object())));
    }
};

// Out of the tree in effect: no name, and not shown, so a reader passes over it.
class DecorativeAccessible : public QAccessibleWidget {
public:
    explicit DecorativeAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Graphic) {}
    QString text(QAccessible::Text) const override { return {}; }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
};

// Qt keeps the first interface it made for a widget, and widgets send accessibility events while
// they are built (a name set, a text set), before their traits are: the next question then goes to
// the factory again.
void forgetInterface(QWidget* widget) {
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (widget->property(kDecorative).toBool()) return new DecorativeAccessible(widget);
    if (const Accessibility::Traits* traits = traitsOf(widget))
        return new KitAccessible(widget, traits->role);
    if (widget->property(kOverlayHost).toBool()) return new KitAccessible(widget, QAccessible::Client);
    return nullptr;
}
} // namespace

namespace Accessibility {

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

void setTraits(QWidget* widget, Traits traits) {
    install();
    if (!traitsTable().contains(widget))
        QObject::connect(widget, &QObject::destroyed, [widget] { traitsTable().remove(widget); });
    traitsTable().insert(widget, std::move(traits));
    forgetInterface(widget);
}

void setDecorative(QWidget* widget) {
    install();
    widget->setProperty(kDecorative, true);
    forgetInterface(widget);
}

void setCovering(QWidget* overlay) {
    install();
    overlay->setProperty(kCovering, true);
}

void setOverlayHost(QWidget* host) {
    install();
    host->setProperty(kOverlayHost, true);
    forgetInterface(host);
}

void notifyState(QWidget* widget, QAccessible::State changed) {
    if (!QAccessible::isActive()) return;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

QString actingOn(const QString& action, const QString& item) {
    return item.isEmpty() ? action : action + QStringLiteral(": ") + item;
}

} // namespace Accessibility
