#pragma once
// Today's insight at the top of the home list: a topic gathering weight ("A theme is forming") or a
// theme the person keeps returning to ("You keep coming back to this"). A tap on its box asks for
// the topic's digest; the cross hides it. With neither insight it takes no space.

#include "HomeBlock.h"
#include "models/RecurringThemeInsight.h"
#include "models/TopicGravityInsight.h"

#include <optional>

class ElidedText;
class QLabel;
class TintedBox;

class InsightCard : public HomeBlock {
    Q_OBJECT
public:
    explicit InsightCard(QWidget* parent = nullptr);

    // Topic gravity wins when both are given.
    void setInsights(const std::optional<TopicGravityInsight>& gravity,
                     const std::optional<RecurringThemeInsight>& recurring);
    bool isEmpty() const { return !_gravity && !_recurring; }

    std::function<void()> onTap;

protected:
    QColor headerIconColor() const override;
    void restyle() override;

private:
    std::optional<TopicGravityInsight> _gravity;
    std::optional<RecurringThemeInsight> _recurring;
    TintedBox* _box = nullptr;
    QLabel* _title = nullptr;
    ElidedText* _description = nullptr;
    QLabel* _explore = nullptr;
    QLabel* _chevron = nullptr;
};
