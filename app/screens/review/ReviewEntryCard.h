#pragma once
// One note of the trash or the archive: the note's first picture as a band across the top (a
// broken-image box when it cannot be drawn), up to two lines of its text or "Voice Note", and a row
// with the note's date and the screen's buttons. The trash card restores or deletes; the archive
// card unarchives or trashes, and opens the note when it is clicked. Reused for other notes as the
// list scrolls; only the text and the picture are painted, the buttons are widgets.

#include "models/Entry.h"
#include "ui/CardFrame.h"

#include <QPixmap>

class IconButton;
class TextButton;

class ReviewEntryCard : public Card {
    Q_OBJECT
public:
    enum class Kind { trash, archive };
    ReviewEntryCard(Kind kind, QWidget* parent = nullptr);

    void setEntry(const Entry& entry);
    const Entry& entry() const { return _entry; }

    // What the card shows, as a person reads it.
    bool showsPicture() const { return _hasBand; }
    bool showsBrokenPicture() const { return _hasBand && _picture == Picture::broken; }
    bool isPictureLoading() const { return _hasBand && _picture == Picture::loading; }
    QString text() const { return _text; }
    // The lines painted at the card's width.
    QStringList shownLines() const { return _lines(width()); }
    bool showsMicrophone() const { return _voice && _kind == Kind::archive; }
    QString dateText() const { return _date; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }
    // The height before the card has measured its text: cheap enough for every row of a long list.
    static int estimateHeight(const Entry& entry);

signals:
    // Trash: restore and delete; archive: unarchive, trash and open.
    void primaryRequested(const Entry& entry);
    void secondaryRequested(const Entry& entry);
    void openRequested(const Entry& entry);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Picture { none, loading, shown, broken };
    QStringList _lines(int width) const;
    void _place();
    void _requestPicture();

    Kind _kind;
    Entry _entry;
    QString _text;
    bool _voice = false;
    QString _date;
    bool _hasBand = false;
    Picture _picture = Picture::none;
    QPixmap _pixmap;
    quint64 _pictureRequest = 0;
    QSize _pictureAskedFor;
    TextButton* _primary;
    IconButton* _secondary;
};
