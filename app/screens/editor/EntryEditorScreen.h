#pragma once
// The note editor's view: the bar with close and Done, the picture strip, the text field, the
// formatting bar and the toolbar. It draws EntryEditorController's state, forwards clicks, and opens
// the sheets and dialogs the controller asks for. Opened by name ("editor") with {"entry"} (an Entry
// in a QVariant) or {"entryId"} for a note, {"initialText"} or {"initialImageFiles"} for a new one.

#include "EntryEditorController.h"
#include "ui/Navigator.h"

#include <QPointer>

class EditorImageStrip;
class EditorTextField;
class IconButton;
class KitButton;
class ProgressDialog;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class Spinner;

class EntryEditorScreen : public Screen {
    Q_OBJECT
public:
    EntryEditorScreen(std::optional<Entry> entry, QStringList initialImageFiles,
                      std::optional<QString> initialText,
                      EntryEditorController::Services services = EntryEditorController::Services::app(),
                      QWidget* parent = nullptr);
    // A note known by its id only: read first, then shown; a note that cannot be read closes the screen.
    EntryEditorScreen(QString entryId,
                      EntryEditorController::Services services = EntryEditorController::Services::app(),
                      QWidget* parent = nullptr);
    ~EntryEditorScreen() override;

    // The "editor" route of the navigator.
    static void registerRoute(Navigator& navigator);
    static Screen* fromArguments(const QVariantMap& arguments);

    // Null until the note of an id-only screen has been read.
    EntryEditorController* controller() const { return _controller; }
    EditorTextField* textField() const { return _field; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> _load(QString entryId);
    void _build(std::optional<Entry> entry, QStringList initialImageFiles,
                std::optional<QString> initialText);
    void _buildBar();
    void _buildFormatBar();
    void _buildToolbar();
    void _wireSheets();
    void _refresh();
    void _restyle();
    void _showMessage(const MessageBar& bar);
    QCoro::Task<void> _chooseImageSource();

    EntryEditorController::Services _services;
    EntryEditorController* _controller = nullptr;
    QWidget* _column = nullptr;
    QVBoxLayout* _layout = nullptr;
    IconButton* _closeButton = nullptr;
    Spinner* _locatingSpinner = nullptr;
    KitButton* _doneButton = nullptr;
    EditorImageStrip* _strip = nullptr;
    EditorTextField* _field = nullptr;
    QScrollArea* _formatBar = nullptr;
    QWidget* _toolbar = nullptr;
    IconButton* _formattingButton = nullptr;
    IconButton* _configureButton = nullptr;
    QLabel* _placeLabel = nullptr;
    QLabel* _placeIcon = nullptr;
    QPointer<ProgressDialog> _progress;
    bool _firstShow = true;
};
