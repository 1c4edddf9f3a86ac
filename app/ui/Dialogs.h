#pragma once
// Modal dialogs, awaited: they open with QDialog::open() and the caller waits for `finished`, so no
// event loop is nested. The dialog is deleted once it has finished (or when its window goes).

#include <QCoroTask>
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;

// Opens `dialog` window-modal and gives its result code (QDialog::Accepted / Rejected, or what it
// finished with). A dialog destroyed before it finished counts as rejected.
QCoro::Task<int> openDialog(QDialog* dialog);

// A question with two buttons; true when the confirming one was pressed. Escape cancels.
// A destructive confirmation draws its button in the error colour.
QCoro::Task<bool> confirmDialog(QWidget* context, QString title, QString message, QString confirmLabel,
                                QString cancelLabel = QStringLiteral("Cancel"), bool destructive = false);

// The dialog look of the kit: a title, a body and a row of buttons at the right, on the theme's
// surface. Screens put their own widgets into body().
class KitDialog : public QDialog {
    Q_OBJECT
public:
    KitDialog(QWidget* parent, const QString& objectName, const QString& title);
    // The body comes with a column without margins; screens add their widgets to bodyLayout().
    QWidget* body() const { return _body; }
    QVBoxLayout* bodyLayout() const { return _bodyLayout; }
    // A text button in the row; a `primary` one is filled. The buttons stay in the order added.
    QPushButton* addButton(const QString& objectName, const QString& label, bool primary = false);
    QLabel* titleLabel() const { return _title; }

private:
    QLabel* _title = nullptr;
    QWidget* _body = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    QWidget* _buttons = nullptr;
};

// A progress dialog that cannot be dismissed: Escape and the window's close do nothing; the code
// that opened it closes it with `finish`.
class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    ProgressDialog(QWidget* context, const QString& text);
    void setText(const QString& text);
    QString text() const;
    // Shows it window-modal without waiting.
    void showModal();
    // Closes and deletes it.
    void finish();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}

private:
    QLabel* _label = nullptr;
    bool _finishing = false;
};
