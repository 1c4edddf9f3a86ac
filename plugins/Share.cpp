#include "PluginDialogs.h"
#include "Plugins.h"

#include "platform/Async.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroFuture>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {
const QString kTag = QStringLiteral("DialogShare");

// Copies the shared files into a folder the user picks, off the event loop; a file of the same name
// already there is kept.
QCoro::Task<void> saveCopies(QPointer<QDialog> parent, QStringList paths) {
    QPointer<QFileDialog> picker = new QFileDialog(parent, QStringLiteral("Save to"), QDir::homePath());
    picker->setObjectName(QStringLiteral("shareSaveFolderDialog"));
    picker->setFileMode(QFileDialog::Directory);
    picker->setOption(QFileDialog::ShowDirsOnly);
    const int result = co_await openAndAwait(picker);
    if (!picker) co_return;
    const QString dir = result == QDialog::Accepted && !picker->selectedFiles().isEmpty()
                            ? picker->selectedFiles().constFirst()
                            : QString();
    picker->deleteLater();
    if (dir.isEmpty()) co_return;
    QFuture<void> copying = QtConcurrent::run([paths, dir] {
        for (const QString& p : paths)
            QFile::copy(p, QDir(dir).filePath(QFileInfo(p).fileName()));
    });
    co_await qCoro(copying).waitForFinished();
}

// Room for the text as it is wrapped in the box, up to most of the window it opens over; a longer
// text scrolls. Measured on the first lines only: a whole note is not laid out to size a dialog.
QSize textRoom(const QPlainTextEdit* view, const QString& text, QSize most) {
    constexpr int kLinesMeasured = 60;
    const QFontMetrics metrics(view->font());
    const QStringList lines = text.left(16 * 1024).split(QLatin1Char('\n'));
    int widest = 0;
    for (qsizetype i = 0; i < lines.size() && i < kLinesMeasured; ++i)
        widest = qMax(widest, metrics.horizontalAdvance(lines[i].left(400)));
    const int frame = 2 * (view->frameWidth() + int(view->document()->documentMargin())) +
                      view->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int width = qBound(320, widest + frame, most.width());
    int shown = 0;
    for (qsizetype i = 0; i < lines.size() && i < kLinesMeasured; ++i)
        shown += 1 + metrics.horizontalAdvance(lines[i].left(400)) / qMax(1, width - frame);
    return {width, qBound(3 * metrics.lineSpacing(), shown * metrics.lineSpacing() + frame, most.height())};
}

QCoro::Task<void> showShareDialog(QStringList paths, QString text, QString subject) {
    QWidget* over = dialogParent();
    QPointer<QDialog> dialog = new QDialog(over);
    dialog->setObjectName(QStringLiteral("shareDialog"));
    dialog->setWindowTitle(subject.isEmpty() ? QStringLiteral("Share") : subject);
    auto* layout = new QVBoxLayout(dialog);
    if (!subject.isEmpty()) {
        auto* heading = new QLabel(subject, dialog);
        heading->setObjectName(QStringLiteral("shareSubject"));
        heading->setWordWrap(true);
        heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        layout->addWidget(heading);
    }
    if (!text.isEmpty()) {
        auto* view = new QPlainTextEdit(text, dialog);
        view->setObjectName(QStringLiteral("shareText"));
        view->setAccessibleName(subject.isEmpty() ? QStringLiteral("Text to share") : subject);
        view->setReadOnly(true);
        const QSize screen = over ? over->size() : QSize(1280, 800);
        const QSize most(qMin(640, screen.width() * 4 / 5), qMin(480, screen.height() * 3 / 5));
        view->setMinimumSize(textRoom(view, text, most));
        layout->addWidget(view, 1);
    }
    for (const QString& p : paths)
        layout->addWidget(new QLabel(QFileInfo(p).fileName(), dialog));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    if (!text.isEmpty()) {
        auto* copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
        copy->setObjectName(QStringLiteral("shareCopyButton"));
        QObject::connect(copy, &QPushButton::clicked, dialog,
                         [text]() { QApplication::clipboard()->setText(text); });
    }
    if (!paths.isEmpty()) {
        auto* save = buttons->addButton(QStringLiteral("Save…"), QDialogButtonBox::ActionRole);
        save->setObjectName(QStringLiteral("shareSaveButton"));
        QObject::connect(save, &QPushButton::clicked, dialog,
                         [paths, dialog]() { detach(saveCopies(dialog, paths), kTag); });
    }
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // As big as its text needs, no bigger; the person may make it bigger.
    dialog->resize(dialog->minimumSizeHint());
    co_await openAndAwait(dialog);
    if (dialog) dialog->deleteLater();
}
} // namespace

QCoro::Task<void> DialogShare::shareText(QString text, QString subject) {
    co_await showShareDialog({}, std::move(text), std::move(subject));
}

QCoro::Task<void> DialogShare::shareFiles(QStringList paths, QString text, QString subject) {
    co_await showShareDialog(std::move(paths), std::move(text), std::move(subject));
}
