#include "Plugins.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroSignal>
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

namespace {
QCoro::Task<void> showShareDialog(QStringList paths, QString text, QString subject) {
    auto* dialog = new QDialog();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("shareDialog"));
    dialog->setWindowTitle(subject.isEmpty() ? QStringLiteral("Share") : subject);
    auto* layout = new QVBoxLayout(dialog);
    if (!text.isEmpty()) {
        auto* view = new QPlainTextEdit(text, dialog);
        view->setReadOnly(true);
        layout->addWidget(view);
    }
    for (const QString& p : paths) layout->addWidget(new QLabel(QFileInfo(p).fileName(), dialog));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    if (!text.isEmpty()) {
        auto* copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
        copy->setObjectName(QStringLiteral("shareCopyButton"));
        QObject::connect(copy, &QPushButton::clicked, dialog, [text]() { QApplication::clipboard()->setText(text); });
    }
    if (!paths.isEmpty()) {
        auto* save = buttons->addButton(QStringLiteral("Save…"), QDialogButtonBox::ActionRole);
        save->setObjectName(QStringLiteral("shareSaveButton"));
        QObject::connect(save, &QPushButton::clicked, dialog, [paths, dialog]() {
            const QString dir = QFileDialog::getExistingDirectory(dialog, QStringLiteral("Save to"));
            if (dir.isEmpty()) return;
            for (const QString& p : paths) QFile::copy(p, QDir(dir).filePath(QFileInfo(p).fileName()));
        });
    }
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->open();
    co_await qCoro(dialog, &QDialog::finished);
}
} // namespace

QCoro::Task<void> DialogShare::shareText(QString text, QString subject) {
    co_await showShareDialog({}, std::move(text), std::move(subject));
}

QCoro::Task<void> DialogShare::shareFiles(QStringList paths, QString text, QString subject) {
    co_await showShareDialog(std::move(paths), std::move(text), std::move(subject));
}
