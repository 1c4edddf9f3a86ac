/*
 * Holds the note editor's state and carries out its actions, while the screen only draws that
 * state and opens the sheets it asks for. Formatting and checkbox edits read the text and caret
 * from the EditorField, compute an EditorEditResult and hand it back to the field. Location, image
 * picking, saving, running a skill and configuring a skill are coroutines. Each keeps a QPointer
 * to the controller and stops after any co_await once it is gone. State changes are announced with
 * changed() and notices with message(), and every hook the view sets is checked for null before
 * use.
 */
#include "EntryEditorController.h"

#include "platform/Async.h"
#include "services/ai/SkillsService.h"
#include "services/content/LocationService.h"
#include "services/pipeline/EntryProvider.h"
#include "services/store/DatabaseService.h"
#include "utils/TextWhitespace.h"

#include <QPointer>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {
const QString kTag = QStringLiteral("EntryEditor");

// The stored record of a kept image, matched by the path the note lists it under, so recognised text,
// labels and descriptions survive the save; the editor's own record when the store has it no more.
QList<ImageData> keptRecords(const QList<ImageData>& kept, const QList<ImageData>& stored) {
    // Keeps the order of `kept`; a stored record that is not in `kept` is dropped. Example: kept
    // images at p1 and p2, with the store holding only p1 (now with recognised text), give the
    // stored p1 record followed by the editor's p2 record. If two stored records share a key, the
    // first one wins.
    QList<ImageData> out;
    for (const ImageData& image : kept) {
        const QString key = image.path().value_or(image.filename());
        const auto match = std::find_if(stored.begin(), stored.end(), [&](const ImageData& s) {
            return s.path().value_or(s.filename()) == key;
        });
        out.append(match != stored.end() ? *match : image);
    }
    return out;
}

QString runningText(const QString& skillName) {
    // For a skill named Summarise this gives: Running "Summarise"… with a trailing ellipsis
    // character.
    return QStringLiteral("Running \"%1\"\u2026").arg(skillName);
}
} // namespace

EntryEditorController::Services EntryEditorController::Services::app() {
    // Each lambda looks up its singleton only when it is called, not when the Services value is
    // built.
    return {
        [](QString id) { return DatabaseService::instance().getEntryById(std::move(id)); },
        [](Entry e) { return EntryProvider::instance().addEntry(std::move(e)); },
        [](Entry e) { return EntryProvider::instance().updateEntry(std::move(e)); },
        [] { return EntryProvider::instance().loadEntries(); },
        [](QStringList files) { return ImageService::instance().saveImages(std::move(files)); },
        [](ImageService::ImageSource source) { return ImageService::instance().pickImage(source); },
        [] { return LocationService::instance().getCurrentLocation(); },
        [] { return SkillsService::instance().loadSkills(); },
        [](Skill skill, QList<Entry> notes) {
            return SkillsService::instance().executeSkillRaw(std::move(skill), std::move(notes));
        },
    };
}

const QList<EntryEditorController::FormatButton>& EntryEditorController::formatButtons() {
    // Built once, on the first call. The list order is the order of the buttons in the formatting
    // bar, and only Italic sets the italic flag for its label.
    static const QList<FormatButton> buttons = {
        {Format::bold, "fmtBold", "B", {}, "Bold"},
        {Format::italic, "fmtItalic", "I", {}, "Italic", true},
        {Format::heading1, "fmtHeading1", "H1", {}, "Heading 1"},
        {Format::heading2, "fmtHeading2", "H2", {}, "Heading 2"},
        {Format::heading3, "fmtHeading3", "H3", {}, "Heading 3"},
        {Format::bulletList, "fmtBulletList", {}, "format_list_bulleted", "Bullet list"},
        {Format::numberedList, "fmtNumberedList", {}, "format_list_numbered", "Numbered list"},
        {Format::inlineCode, "fmtInlineCode", {}, "code", "Inline code"},
        {Format::codeBlock, "fmtCodeBlock", {}, "data_object", "Code block"},
        {Format::blockquote, "fmtBlockquote", {}, "format_quote", "Blockquote"},
        {Format::divider, "fmtDivider", {}, "horizontal_rule", "Divider"},
    };
    return buttons;
}

EditorEditResult EntryEditorController::formatEdit(Format format, const EditorText& field) {
    // wrap gets an opening marker, a placeholder word and a closing marker; linePrefix gets the
    // prefix for the line. For example, Bold passes "**", "bold" and "**".
    switch (format) {
    case Format::bold:
        return EditorEdits::wrap(field, "**", "bold", "**");
    case Format::italic:
        return EditorEdits::wrap(field, "*", "italic", "*");
    case Format::heading1:
        return EditorEdits::linePrefix(field, "# ");
    case Format::heading2:
        return EditorEdits::linePrefix(field, "## ");
    case Format::heading3:
        return EditorEdits::linePrefix(field, "### ");
    case Format::bulletList:
        return EditorEdits::linePrefix(field, "- ");
    case Format::numberedList:
        return EditorEdits::linePrefix(field, "1. ");
    case Format::inlineCode:
        return EditorEdits::wrap(field, "`", "code", "`");
    case Format::codeBlock:
        return EditorEdits::wrap(field, "```\n", "code", "\n```");
    case Format::blockquote:
        return EditorEdits::linePrefix(field, "> ");
    case Format::divider:
        return EditorEdits::divider(field);
    }
    // Reached only when `format` holds a value outside the enumerators. It returns the text
    // unchanged with the caret at its end, so "abc" gives caret 3.
    return {field.text, int(field.text.size())};
}

EntryEditorController::EntryEditorController(std::optional<Entry> entry, QStringList initialImageFiles,
                                             std::optional<QString> initialText, Services services,
                                             QObject* parent)
    : QObject(parent)
    , _entry(std::move(entry))
    , _services(std::move(services)) {
    // For an edit, the text, the images and the place come from the entry and the initial
    // arguments are ignored. For a new note, only the initial arguments are used.
    if (_entry) {
        _initialText = _entry->content();
        for (const ImageData& image : _entry->images())
            if (image.filename() != ImageData::kReindexingPlaceholder) _existingImages.append(image);
        // A place is taken only when both coordinates are stored; a lone latitude or longitude
        // gives no place.
        if (_entry->latitude() && _entry->longitude())
            _location = LocationData{*_entry->latitude(), *_entry->longitude(), _entry->placeName()};
    } else {
        _initialText = initialText.value_or(QString());
        _newImageFiles = initialImageFiles;
        // focusOnFirstFrame reads this count, so a note opened with images does not grab the
        // keyboard.
        _initialImageCount = int(initialImageFiles.size());
    }
}

EntryEditorController::~EntryEditorController() = default;

void EntryEditorController::start() {
    // Only a new note asks for its place, because an edit keeps the stored place. The task is
    // detached, so start returns at once.
    if (!isEditing()) detach(_askLocation(), kTag);
}

bool EntryEditorController::isEditingSkill() const {
    return _entry && _entry->tags().contains(QStringLiteral("skill"));
}

QStringList EntryEditorController::imageStrip() const {
    QStringList out;
    // The strip's indices follow this order. With 2 kept images and 3 new files, index 3 means new
    // file 1.
    for (const ImageData& image : _existingImages)
        out << image.path().value_or(image.filename());
    return out + _newImageFiles;
}

std::optional<QString> EntryEditorController::placeText() const {
    if (!_location) return std::nullopt;
    // A place known only by its coordinates still shows a text.
    return _location->placeName.value_or(QStringLiteral("Location captured"));
}

QCoro::Task<void> EntryEditorController::_askLocation() {
    QPointer<EntryEditorController> self(this);
    // The service is copied into the coroutine frame before the await, so the call does not read a
    // member of a controller that may be destroyed while it waits.
    auto ask = _services.currentLocation;
    _isLocating = true;
    emit changed();
    try {
        std::optional<LocationData> place = co_await ask();
        if (!self) co_return;
        _location = place;
    } catch (...) {
        if (!self) co_return;
    }
    _isLocating = false;
    emit changed();
}

void EntryEditorController::_edit(const std::function<EditorEditResult(const EditorText&)>& edit) {
    // Does nothing until the view has set the field.
    if (field) field->apply(edit(field->value()));
}

void EntryEditorController::format(Format f) {
    _edit([f](const EditorText& t) { return formatEdit(f, t); });
}

void EntryEditorController::insertCheckbox() {
    _edit([](const EditorText& t) { return EditorEdits::linePrefix(t, QStringLiteral("- [ ] ")); });
}

void EntryEditorController::toggleFormatting() {
    _showFormatting = !_showFormatting;
    emit changed();
}

void EntryEditorController::removeImage(int index) {
    if (index < 0) return;
    // An index past both lists returns before emitting, so the view is not redrawn for nothing.
    if (index < _existingImages.size())
        _existingImages.removeAt(index);
    else if (index - _existingImages.size() < _newImageFiles.size())
        _newImageFiles.removeAt(index - _existingImages.size());
    else
        return;
    emit changed();
}

QCoro::Task<void> EntryEditorController::addImage(ImageService::ImageSource source) {
    QPointer<EntryEditorController> self(this);
    const std::optional<QString> file = co_await _services.pickImage(source);
    // A cancelled pick returns nullopt and adds nothing.
    if (!file || !self) co_return;
    _newImageFiles.append(*file);
    emit changed();
}

void EntryEditorController::_show(const QString& text, std::chrono::milliseconds duration,
                                  MessageBar::Look look) {
    MessageBar bar;
    bar.text = text;
    bar.look = look;
    bar.duration = duration;
    emit message(bar);
}

QCoro::Task<void> EntryEditorController::_save(Services services, std::optional<Entry> editing, QString text,
                                               QList<ImageData> kept, QStringList newFiles,
                                               std::optional<LocationData> place) {
    // The function is static and takes everything by value, so it never reads the controller while
    // it awaits. New files are copied first, and each returned path becomes an ImageData record.
    const QStringList copies = co_await services.saveImages(newFiles);
    QList<ImageData> added;
    for (const QString& path : copies)
        added.append(ImageData::fromPath(path));
    if (editing) {
        const std::optional<Entry> stored = co_await services.storedEntry(editing->id());
        // These throws reach done(), which shows them as an error and keeps the editor open.
        if (!stored) throw std::runtime_error("the note no longer exists");
        if (stored->isDeleted()) throw std::runtime_error("the note is in the trash");
        const QList<ImageData> images = keptRecords(kept, stored->images()) + added;
        // Only the content and the images change, so the stored place, tags and anything written
        // since the note was opened stay as stored.
        Entry changed = stored->copyWith({.content = text, .images = images});
        co_await services.updateEntry(changed);
        co_return;
    }
    // Only a new note gets the captured place.
    Entry::Fields fields{.images = added};
    if (place) {
        fields.latitude = place->latitude;
        fields.longitude = place->longitude;
        fields.placeName = place->placeName;
    }
    Entry created(text, std::move(fields));
    co_await services.addEntry(created);
}

QCoro::Task<void> EntryEditorController::done() {
    // The _isSaving check means a second Done press during a save returns at once.
    if (_isSaving || !field) co_return;
    const QString text = TextWhitespace::trim(field->value().text);
    // Whitespace-only text with no image is refused. Whitespace-only text with an image is saved
    // as an empty text.
    if (text.isEmpty() && _existingImages.isEmpty() && _newImageFiles.isEmpty()) {
        _show(QStringLiteral("Please enter some content or add an image"), 4s);
        co_return;
    }
    QPointer<EntryEditorController> self(this);
    _isSaving = true;
    emit changed();
    std::optional<QString> failure;
    try {
        co_await _save(_services, _entry, text, _existingImages, _newImageFiles, _location);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    // If the screen was destroyed during the save, nothing is touched; the note may still have
    // been saved.
    if (!self) co_return;
    _isSaving = false;
    emit changed();
    if (failure) {
        _show(QStringLiteral("Error saving entry: ") + *failure, 4s);
        co_return;
    }
    // Only a successful save closes the editor.
    if (close) close();
}

QString EntryEditorController::skillTag(const QString& skillName) {
    // "Daily Summary" becomes "daily-summary"; only spaces are replaced, and other characters stay
    // as they are.
    return skillName.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}

QCoro::Task<void> EntryEditorController::runSkill() {
    if (!field) co_return;
    const QString text = TextWhitespace::trim(field->value().text);
    if (text.isEmpty()) {
        _show(QStringLiteral("Write some content first"), 2s);
        co_return;
    }
    QPointer<EntryEditorController> self(this);
    // The services, pickSkill and showResult are copied before their awaits, for the same reason
    // as in _askLocation.
    const Services services = _services;
    const QList<Skill> all = co_await services.loadSkills();
    if (!self || !pickSkill) co_return;
    QList<Skill> single;
    // Only skills that take a single note are offered.
    for (const Skill& s : all)
        if (s.inputType() == SkillInputType::single) single.append(s);
    const auto pick = pickSkill;
    const std::optional<Skill> chosen = co_await pick(single);
    if (!self || !chosen) co_return;

    // An edited note goes to the skill with the current unsaved text; a new note goes as a fresh
    // Entry built from the text.
    const Entry note = _entry ? _entry->copyWith({.content = text}) : Entry(text);
    if (showProgress) showProgress(runningText(chosen->name()));
    QList<Entry> notes{note};
    const AiTextResult result = co_await services.executeSkillRaw(*chosen, notes);
    if (!self) co_return;
    // The progress dialog closes only if the controller is still alive once the skill returns.
    if (closeProgress) closeProgress();
    // A missing text with no error is reported as "empty result".
    if (!result.text || result.error) {
        _show(QStringLiteral("Skill failed: ") + result.error.value_or(QStringLiteral("empty result")), 4s,
              MessageBar::Look::error);
        co_return;
    }
    // The sheet's hook is held here: the screen, and the hook with it, may go while the sheet is up.
    const auto show = showResult;
    if (!show) co_return;
    const QString name = chosen->name();
    // Both callbacks hold only the QPointer and do nothing once the controller is gone. The sheet
    // may call them after this coroutine has already resumed.
    Apply apply = [self, name](QString output, SkillOutputType type) -> QCoro::Task<void> {
        if (self) co_await self->applyResult(std::move(output), type, name);
    };
    Insert insert = [self](QString output) -> QCoro::Task<void> {
        if (self) co_await self->insertAtCursor(std::move(output));
    };
    // The sheet opens with append as its initial output type.
    co_await show(SkillOutputType::append, apply, *result.text, name, insert);
}

QCoro::Task<void> EntryEditorController::insertAtCursor(QString result) {
    // Capturing `result` by reference is enough because _edit runs before the coroutine returns.
    _edit([&result](const EditorText& t) { return EditorEdits::insertAtCursor(t, result); });
    co_return;
}

QCoro::Task<void> EntryEditorController::applyResult(QString result, SkillOutputType type,
                                                     QString skillName) {
    // Replace swaps the whole text in the field. New note saves a separate note and leaves the
    // field alone. Any other type returns without a change.
    if (type == SkillOutputType::replace) {
        if (field) field->replaceAll(result);
        co_return;
    }
    if (type != SkillOutputType::newNote) co_return;
    // The handler outlives this screen, so it reaches only the app-wide note list.
    auto reload = _services.loadEntries;
    // This replaces any handler already set on the service. It captures only the copied
    // loadEntries function, not the controller.
    SkillsService::instance().onEntryCreated = [reload](const Entry&) { detach(reload(), kTag); };
    const auto add = _services.addEntry;
    // The new note carries only the skill's tag, so skill "Daily Summary" tags it "daily-summary".
    Entry created(result, {.tags = QStringList{skillTag(skillName)}});
    co_await add(created);
}

QCoro::Task<void> EntryEditorController::configureSkill() {
    // Only a note tagged "skill" can be configured.
    if (!isEditingSkill() || !openSkillConfig) co_return;
    QPointer<EntryEditorController> self(this);
    const auto open = openSkillConfig;
    const std::optional<Entry> saved = co_await open(*_entry);
    // The note returned by the sheet replaces _entry, so later skill runs start from it; a
    // cancelled sheet leaves _entry unchanged.
    if (self && saved) _entry = *saved;
}
