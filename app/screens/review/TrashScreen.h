#pragma once
// The trash: the notes in it, each with "Restore" and delete-for-good, and "Empty" in the app bar
// while anything is listed. Deleting asks first.

#include "ReviewScreen.h"
#include "TrashScreenController.h"

class TextButton;

class TrashScreen : public ReviewScreen {
    Q_OBJECT
public:
    explicit TrashScreen(EntryProvider& provider, QWidget* parent = nullptr);
    TrashScreenController& controller() { return *_controller; }

protected:
    void connectCard(ReviewEntryCard* card) override;
    void refreshed_() override;

private:
    QCoro::Task<void> _confirmDelete(Entry entry);
    QCoro::Task<void> _confirmEmpty();

    TrashScreenController* _controller;
    TextButton* _emptyButton;
};
