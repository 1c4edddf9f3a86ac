// The floor beside the app's window: the plainest Qt Widgets window that does what the home screen
// does as you type. It opens the index of the home in LORELIGHT_HOME, and on every change of its
// search field runs the list's full-text statement on the UI thread and paints the first 30 notes
// as cards (title, three lines of preview, date) in a scrolling column laid out as the app's is: the
// same window size, the field 48 px high at the top of a 720 px column, cards as wide. No caching,
// no worker, no paging: what any window could do.
#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <sqlite3.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 1100, kHeight = 760;
constexpr int kColumn = 720, kMargin = 16, kFieldHeight = 48, kCards = 30;
const QColor kBackground(0xF5, 0xF7, 0xFA), kBorder(0xE0, 0xE0, 0xE0), kText(0x1A, 0x1C, 0x1E),
    kMedium(0x44, 0x47, 0x4E);

struct Note {
    QString title, preview, date;
};

class Index {
public:
    explicit Index(const QString& home) {
        const QByteArray path = (home + QStringLiteral("/databases/lorelight.db")).toUtf8();
        if (sqlite3_open_v2(path.constData(), &_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "floor: cannot open %s\n", path.constData());
        prepare(&_all, "SELECT content_preview, created_at FROM entries_index WHERE is_deleted = 0 AND "
                       "is_archived = 0 ORDER BY is_pinned DESC, created_at DESC LIMIT 30");
        prepare(&_search,
                "SELECT e.content_preview, e.created_at FROM entries_search CROSS JOIN entries_index e ON "
                "e.rowid = entries_search.rowid WHERE entries_search MATCH ? AND e.is_deleted = 0 "
                "AND e.is_archived = 0 ORDER BY e.is_pinned DESC, e.created_at DESC LIMIT 30");
    }
    ~Index() {
        sqlite3_finalize(_all);
        sqlite3_finalize(_search);
        sqlite3_close(_db);
    }
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    // The first 30 notes for a search text: all live notes for an empty text, else each word of two
    // or more characters as a prefix term, all of them to match. The matches drive the join, as in
    // the app: left to itself the planner walks every live note in list order and probes the matches.
    std::vector<Note> first(const QString& text) {
        sqlite3_stmt* q = _all;
        if (!text.trimmed().isEmpty()) {
            QStringList terms;
            for (const QString& w : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                if (w.size() >= 2) terms << QLatin1Char('"') + QString(w).remove(QLatin1Char('"')) + "\"*";
            q = _search;
            const QByteArray match =
                terms.isEmpty() ? QByteArray("\"\"") : terms.join(QLatin1Char(' ')).toUtf8();
            sqlite3_bind_text(q, 1, match.constData(), int(match.size()), SQLITE_TRANSIENT);
        }
        std::vector<Note> notes;
        while (sqlite3_step(q) == SQLITE_ROW) {
            const QString content =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
            const qsizetype nl = content.indexOf(QLatin1Char('\n'));
            Note n;
            n.title = nl < 0 ? content : content.left(nl);
            n.preview = nl < 0 ? QString() : content.mid(nl + 1).simplified();
            n.date = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q, 1))).left(10);
            notes.push_back(std::move(n));
        }
        sqlite3_reset(q);
        sqlite3_clear_bindings(q);
        return notes;
    }

private:
    void prepare(sqlite3_stmt** q, const char* sql) {
        if (sqlite3_prepare_v2(_db, sql, -1, q, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "floor: %s\n", sqlite3_errmsg(_db));
    }
    sqlite3* _db = nullptr;
    sqlite3_stmt* _all = nullptr;
    sqlite3_stmt* _search = nullptr;
};

class Card : public QWidget {
public:
    explicit Card(QWidget* parent)
        : QWidget(parent) {
        // The app's face, so the shaping costs the same.
        for (QFont* f : {&_titleFont, &_bodyFont, &_dateFont})
            f->setFamily(QStringLiteral("Roboto"));
        _titleFont.setPixelSize(16);
        _titleFont.setWeight(QFont::Medium);
        _bodyFont.setPixelSize(14);
        _dateFont.setPixelSize(12);
        const QFontMetrics body(_bodyFont);
        const int lines = QFontMetrics(_titleFont).height() + 8 + 2 * body.lineSpacing() + body.height() + 8 +
                          QFontMetrics(_dateFont).height();
        setFixedHeight(2 * kMargin + lines);
    }
    void setNote(const Note& n) {
        _note = n;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        p.fillPath(shape, Qt::white);
        p.setPen(kBorder);
        p.drawPath(shape);
        const int w = width() - 2 * kMargin;
        int y = kMargin;
        p.setPen(kText);
        p.setFont(_titleFont);
        const QFontMetrics title(_titleFont);
        p.drawText(kMargin, y + title.ascent(), title.elidedText(_note.title, Qt::ElideRight, w));
        y += title.height() + 8;
        p.setFont(_bodyFont);
        p.setPen(kMedium);
        const QFontMetrics body(_bodyFont);
        const int previewHeight = 2 * body.lineSpacing() + body.height();
        p.drawText(QRect(kMargin, y, w, previewHeight), Qt::TextWordWrap, _note.preview);
        y += previewHeight + 8;
        p.setFont(_dateFont);
        p.drawText(kMargin, y + QFontMetrics(_dateFont).ascent(), _note.date);
    }

private:
    Note _note;
    QFont _titleFont, _bodyFont, _dateFont;
};

class Floor : public QScrollArea {
public:
    explicit Floor(const QString& home)
        : _index(home) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        auto* content = new QWidget;
        QPalette palette = content->palette();
        palette.setColor(QPalette::Window, kBackground);
        content->setPalette(palette);
        content->setAutoFillBackground(true);
        auto* centre = new QHBoxLayout(content);
        centre->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
        auto* column = new QWidget(content);
        column->setFixedWidth(kColumn);
        centre->addStretch(1);
        centre->addWidget(column);
        centre->addStretch(1);
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(kMargin);
        _field = new QLineEdit(column);
        _field->setPlaceholderText(QStringLiteral("Search or ask..."));
        _field->setFixedHeight(kFieldHeight);
        layout->addWidget(_field);
        for (int i = 0; i < kCards; ++i) {
            _cards.push_back(new Card(column));
            layout->addWidget(_cards.back());
        }
        layout->addStretch(1);
        setWidget(content);
        connect(_field, &QLineEdit::textEdited, this, &Floor::show30);
        show30(QString());
    }

private:
    void show30(const QString& text) {
        const std::vector<Note> notes = _index.first(text);
        for (size_t i = 0; i < _cards.size(); ++i) {
            if (i < notes.size()) _cards[i]->setNote(notes[i]);
            _cards[i]->setVisible(i < notes.size());
        }
    }

    Index _index;
    QLineEdit* _field = nullptr;
    std::vector<Card*> _cards;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString home = qEnvironmentVariable("LORELIGHT_HOME");
    if (home.isEmpty()) {
        std::fprintf(stderr, "floor: set LORELIGHT_HOME to a home with an index\n");
        return 2;
    }
    Floor window(home);
    window.resize(kWidth, kHeight);
    window.show();
    return app.exec();
}
