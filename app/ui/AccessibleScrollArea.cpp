#include "AccessibleScrollArea.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QScrollBar>

namespace {
class ScrollAreaInterface : public QAccessibleWidget {
public:
    explicit ScrollAreaInterface(QAbstractScrollArea* area)
        : QAccessibleWidget(area, QAccessible::Client) {}

    int childCount() const override { return int(_children().size()); }

    QAccessibleInterface* child(int index) const override {
        const QWidgetList children = _children();
        if (index < 0 || index >= children.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(children.at(index));
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child || !child->object()) return -1;
        return int(_children().indexOf(qobject_cast<QWidget*>(child->object())));
    }

    bool isValid() const override { return QAccessibleWidget::isValid() && _area() && _area()->viewport(); }

private:
    QAbstractScrollArea* _area() const { return static_cast<QAbstractScrollArea*>(object()); }

    QWidgetList _children() const {
        QWidgetList children;
        QAbstractScrollArea* area = _area();
        if (!area) return children;
        if (QWidget* viewport = area->viewport()) children.append(viewport);
        // A scroll bar sits in a container of the area's own; that container is the child.
        for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
            if (!bar || !bar->isVisible()) continue;
            QWidget* container = bar->parentWidget();
            if (container && container != area && container->parentWidget() == area)
                children.append(container);
        }
        if (QWidget* corner = area->cornerWidget(); corner && corner->isVisible()) children.append(corner);
        return children;
    }
};

QAccessibleInterface* scrollAreaFactory(const QString& className, QObject* object) {
    // Only the two classes whose Qt interface has the unchecked index; text edits and item views
    // have interfaces of their own further down their class chain and keep them.
    if (className != QLatin1String("QScrollArea") && className != QLatin1String("QAbstractScrollArea"))
        return nullptr;
    auto* area = qobject_cast<QAbstractScrollArea*>(object);
    return area ? new ScrollAreaInterface(area) : nullptr;
}
} // namespace

void AccessibleScrollArea::install() {
    // The factory installed last is asked first, before Qt's own.
    QAccessible::installFactory(&scrollAreaFactory);
}
