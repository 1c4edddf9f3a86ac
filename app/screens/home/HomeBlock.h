#pragma once
// The frame the blocks at the top of the home list share (the insight card, the memory carousel): a
// header row with a small icon, a label and a close cross, the block's own content under it, and a
// thin divider that ends it.

#include <QColor>
#include <QWidget>

#include <functional>

class IconButton;
class QLabel;
class QVBoxLayout;

class HomeBlock : public QWidget {
    Q_OBJECT
public:
    // The header's close cross is named `closeName`.
    HomeBlock(const QString& objectName, const QString& closeName, const QString& closeTooltip,
              QWidget* parent = nullptr);

    void setHeader(const QString& icon, const QString& label);
    QString headerText() const;
    // Where the block puts its content, under the header.
    QVBoxLayout* body() const { return _body; }

    std::function<void()> onDismiss;

protected:
    // The icon's colour; the scheme may have changed, so it is asked on every restyle.
    virtual QColor headerIconColor() const = 0;
    virtual void restyle();

private:
    QLabel* _icon = nullptr;
    QLabel* _label = nullptr;
    IconButton* _close = nullptr;
    QWidget* _divider = nullptr;
    QVBoxLayout* _body = nullptr;
};
