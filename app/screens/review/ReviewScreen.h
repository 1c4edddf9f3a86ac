#pragma once
// The view the trash and archive screens share: the app bar, and a body that is the spinner while
// the list loads, the failure notice when the load failed, the empty state when nothing is listed,
// or the list of cards (only the cards in view exist as widgets).

#include "ReviewEntryCard.h"
#include "ReviewListController.h"
#include "ui/Navigator.h"

class EmptyState;
class QStackedWidget;
class RecyclingList;
class ScreenAppBar;
class Spinner;

class ReviewScreen : public Screen {
    Q_OBJECT
public:
    ~ReviewScreen() override;

    // The cards in view, top to bottom (tests and benchmarks).
    QList<ReviewEntryCard*> cards() const;
    RecyclingList* list() const { return _list; }
    ReviewListController* controllerBase() const { return _base; }

signals:
    // The body shows the controller's state (after a load, or its start).
    void refreshed();

protected:
    struct Texts {
        QString name;      // object-name prefix: "trash", "archive"
        QString title;     // "Trash"
        QString emptyIcon; // ligature of the empty state's icon
        QString emptyText; // "Trash is empty"
    };
    ReviewScreen(ReviewListController* controller, ReviewEntryCard::Kind kind, const Texts& texts,
                 QWidget* parent);
    ScreenAppBar* appBar() const { return _bar; }
    virtual void connectCard(ReviewEntryCard* card) = 0;
    // Called after each refresh of the body.
    virtual void refreshed_() {}
    void showMessage(const MessageBar& bar);
    void paintEvent(QPaintEvent*) override;

private:
    void _refresh();

    ReviewListController* _base;
    ReviewEntryCard::Kind _kind;
    ScreenAppBar* _bar;
    QStackedWidget* _body;
    Spinner* _spinner;
    QWidget* _loading;
    EmptyState* _empty;
    RecyclingList* _list;
};
