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

QCoro::Task<void> showShareDialog(QStringList paths, QString text, QString subject) {
    QPointer<QDialog> dialog = new QDialog(dialogParent());
    dialog->setObjectName(QStringLiteral("shareDialog"));
    dialog->setWindowTitle(subject.isEmpty() ? QStringLiteral("Share") : subject);
    auto* layout = new QVBoxLayout(dialog);
    if (!text.isEmpty()) {
        auto* view = new QPlainTextEdit(text, dialog);
        view->setReadOnly(true);
        layout->addWidget(view);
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
