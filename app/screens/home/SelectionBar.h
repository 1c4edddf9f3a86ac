#pragma once
// The home screen's bottom bar in selection mode: a close control, "<n> notes selected", and the
// filled "Run Skill on <n>" button with a sparkle.

#include <QWidget>

class IconButton;
class QLabel;
class KitButton;

class SelectionBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 64;
    explicit SelectionBar(QWidget* parent = nullptr);
    // The count text and the button's label; the button works while `count` > 0.
    void setSelection(const QString& countText, const QString& runLabel, int count);

signals:
    void cancelRequested();
    void runRequested();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void _restyle();
    IconButton* _cancel;
    QLabel* _count;
    KitButton* _run;
};
