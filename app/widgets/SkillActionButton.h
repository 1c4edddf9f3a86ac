#pragma once
// One of the skill result sheet's equal-width buttons: an icon above its label, drawn filled in the
// primary colour or outlined.

#include "ui/KitButton.h"

class SkillActionButton : public KitButton {
    Q_OBJECT
public:
    SkillActionButton(const QString& objectName, const QString& label, const QString& icon, bool primary,
                      QWidget* parent = nullptr);

    bool primary() const { return _primary; }
    QString iconName() const { return _icon; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _icon;
    bool _primary;
};
