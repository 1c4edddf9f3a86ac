#pragma once
// The pressable base of the kit's custom-painted controls: a name for tests and one for assistive
// technology are required, the controls repaint on hover, press and theme changes, and Enter,
// Return and Space activate them like a click.

#include <QAbstractButton>

class KitButton : public QAbstractButton {
    Q_OBJECT
public:
    KitButton(const QString& objectName, const QString& accessibleName, QWidget* parent);

protected:
    // The opacity of the state layer for the control's current state (pressed, hovered, focused).
    double stateOpacity() const;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hovered() const { return _hovered; }

private:
    bool _hovered = false;
};
