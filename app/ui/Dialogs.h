#pragma once
// Modal dialogs inside the window, awaited. A dialog is drawn over a scrim that covers the window
// below the message bars, like the sheets; it opens with open() (or show()) and the caller waits for
// `finished`, so no event loop is nested. The dialog is deleted once it has finished (or when its
// window goes).

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;

// Opens `dialog` and gives its result code (QDialog::Accepted / Rejected, or what it finished
// with). A dialog destroyed before it finished counts as rejected.
QCoro::Task<int> openDialog(QDialog* dialog);

// A question with two buttons; true when the confirming one was pressed. Escape cancels.
// A destructive confirmation draws its button in the error colour.
QCoro::Task<bool> confirmDialog(QWidget* context, QString title, QString message, QString confirmLabel,
                                QString cancelLabel = QStringLiteral("Cancel"), bool destructive = false);

// The dialog look of the kit: a title, a body and a row of buttons at the right, on the theme's
// surface with rounded corners, centred over the window's scrim. Screens put their own widgets
// into body(). A dismissible dialog (the default) is rejected by Escape and by a click on the scrim.
class KitDialog : public QDialog {
    Q_OBJECT
public:
    KitDialog(QWidget* parent, const QString& objectName, const QString& title);
    ~KitDialog() override;

    // The body comes with a column without margins; screens add their widgets to bodyLayout().
    QWidget* body() const { return _body; }
    QVBoxLayout* bodyLayout() const { return _bodyLayout; }
    // A text button in the row; a `primary` one is filled. The buttons stay in the order added.
    QPushButton* addButton(const QString& objectName, const QString& label, bool primary = false);
    QLabel* titleLabel() const { return _title; }

    void setDismissible(bool dismissible) { _dismissible = dismissible; }
    bool isDismissible() const { return _dismissible; }
    // The scrim the dialog sits on (nullptr for a dialog without a window).
    QWidget* scrim() const { return _scrim; }

    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QLabel* _title = nullptr;
    QWidget* _body = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    QWidget* _buttons = nullptr;
    QPointer<QWidget> _scrim;
    QPointer<QWidget> _focusBefore;
    bool _dismissible = true;
};

// A progress dialog that cannot be dismissed: Escape, the scrim and close() do nothing; the code
// that opened it closes it with `finish`.
class ProgressDialog : public KitDialog {
    Q_OBJECT
public:
    ProgressDialog(QWidget* context, const QString& text);
    void setText(const QString& text);
    QString text() const;
    // Shows it without waiting.
    void showModal();
    // Closes and deletes it.
    void finish();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}

private:
    QLabel* _label = nullptr;
    bool _finishing = false;
};
