#pragma once
// The note editor's state and operations: the formatting edits on the text field, the images kept
// and added, the place of a new note, Done for a new note and for an edit, running a skill on the
// text with its three ways back into the editor, and configuring a skill note. The view
// (EntryEditorScreen) draws this state, holds the text field and opens the sheets and dialogs the
// operations ask for.

#include "EditorEdits.h"
#include "models/Entry.h"
#include "models/LocationData.h"
#include "models/Skill.h"
#include "services/ai/OnDeviceAiService.h"
#include "services/content/ImageService.h"
#include "ui/MessageBar.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

// The text field as the edits see it. The view's field implements it; a test gives a plain one.
class EditorField {
public:
    virtual ~EditorField() = default;
    virtual EditorText value() const = 0;
    // The new text with a collapsed caret, then the focus back after the next frame.
    virtual void apply(const EditorEditResult& edit) = 0;
    // The whole text replaced, the selection left unset, then the focus back after the next frame.
    virtual void replaceAll(const QString& text) = 0;
};

class EntryEditorController : public QObject {
    Q_OBJECT
public:
    // What the editor calls outside itself; app() gives the process-wide services, tests replace one.
    struct Services {
        // The whole stored note.
        std::function<QCoro::Task<std::optional<Entry>>(QString id)> storedEntry;
        std::function<QCoro::Task<void>(Entry)> addEntry;
        std::function<QCoro::Task<void>(Entry)> updateEntry;
        std::function<QCoro::Task<void>()> loadEntries;
        std::function<QCoro::Task<QStringList>(QStringList files)> saveImages;
        std::function<QCoro::Task<std::optional<QString>>(ImageService::ImageSource)> pickImage;
        std::function<QCoro::Task<std::optional<LocationData>>()> currentLocation;
        std::function<QCoro::Task<QList<Skill>>()> loadSkills;
        std::function<QCoro::Task<AiTextResult>(Skill, QList<Entry>)> executeSkillRaw;
        static Services app();
    };

    enum class Format {
        bold,
        italic,
        heading1,
        heading2,
        heading3,
        bulletList,
        numberedList,
        inlineCode,
        codeBlock,
        blockquote,
        divider
    };
    // One button of the formatting bar: a label or an icon (ligature name), its tooltip, its edit.
    struct FormatButton {
        Format format;
        QString objectName;
        QString label;
        QString icon;
        QString tooltip;
        bool italic = false;
    };
    static const QList<FormatButton>& formatButtons();
    static EditorEditResult formatEdit(Format format, const EditorText& field);

    // The sheet's two ways back; a failure is thrown and the sheet shows it.
    using Apply = std::function<QCoro::Task<void>(QString text, SkillOutputType type)>;
    using Insert = std::function<QCoro::Task<void>(QString text)>;

    EntryEditorController(std::optional<Entry> entry, QStringList initialImageFiles,
                          std::optional<QString> initialText, Services services = Services::app(),
                          QObject* parent = nullptr);
    ~EntryEditorController() override;

    // Set by the view before start(); the edits act on it.
    EditorField* field = nullptr;
    // Starts asking for the place of a new note.
    void start();

    // --- state the view draws ---
    bool isEditing() const { return _entry.has_value(); }
    bool isEditingSkill() const;
    QString initialFieldText() const { return _initialText; }
    // Only a new note without initial images takes the focus once the first frame is up.
    bool focusOnFirstFrame() const { return !isEditing() && _initialImageCount == 0; }
    const std::optional<Entry>& entry() const { return _entry; }
    // Kept images first, then the new ones: the strip's tiles in order.
    QStringList imageStrip() const;
    int existingImageCount() const { return int(_existingImages.size()); }
    // The toolbar's place text; nothing when no place is known.
    std::optional<QString> placeText() const;

    // --- the person's actions ---
    void format(Format format);
    void insertCheckbox();
    void toggleFormatting();
    // Removes the strip's tile at `index`; no file is deleted.
    void removeImage(int index);
    QCoro::Task<void> addImage(ImageService::ImageSource source);
    QCoro::Task<void> done();
    QCoro::Task<void> runSkill();
    QCoro::Task<void> configureSkill();
    QCoro::Task<void> insertAtCursor(QString result);
    QCoro::Task<void> applyResult(QString result, SkillOutputType type, QString skillName);

    // The tag a skill's output saved as a new note gets.
    static QString skillTag(const QString& skillName);

    // Where the screen opens sheets and dialogs; set by the view or by tests.
    std::function<QCoro::Task<std::optional<Skill>>(QList<Skill>)> pickSkill;
    std::function<void(QString text)> showProgress;
    std::function<void()> closeProgress;
    std::function<QCoro::Task<void>(SkillOutputType, Apply, QString resultText, QString skillName, Insert)>
        showResult;
    std::function<QCoro::Task<std::optional<Entry>>(Entry)> openSkillConfig;
    std::function<void()> close;

    // Fields of the screen's state (read by the view and tests).
    bool _isSaving = false;
    bool _isLocating = false;
    bool _showFormatting = false;
    std::optional<LocationData> _location;
    // The records of the images the note had that the person keeps, with what was recognised in them.
    QList<ImageData> _existingImages;
    QStringList _newImageFiles;

signals:
    void changed();
    void message(const MessageBar& bar);

private:
    QCoro::Task<void> _askLocation();
    void _edit(const std::function<EditorEditResult(const EditorText&)>& edit);
    void _show(const QString& text, std::chrono::milliseconds duration,
               MessageBar::Look look = MessageBar::Look::plain);
    // The note to save: an edit starts from the note as stored now, so what processing or a sync
    // wrote while the person typed stays.
    static QCoro::Task<void> _save(Services services, std::optional<Entry> editing, QString text,
                                   QList<ImageData> kept, QStringList newFiles,
                                   std::optional<LocationData> place);

    std::optional<Entry> _entry;
    QString _initialText;
    int _initialImageCount = 0;
    Services _services;
};
