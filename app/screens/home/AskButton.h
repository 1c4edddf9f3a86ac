#pragma once
// The ask button at the end of the search field: a sparkle on a violet gradient while it can ask, a
// small spinner in its place while a question is being answered, greyed out while the model is not
// available. Disabled, it does nothing.

#include "ui/KitButton.h"

class Spinner;

class AskButton : public KitButton {
    Q_OBJECT
public:
    static constexpr int kSize = 36;
    explicit AskButton(QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Spinner* _spinner;
    bool _busy = false;
};
