#include "PluginDialogs.h"
#include "Plugins.h"

#include "platform/Async.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QMessageBox>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

QCoro::Task<int> openAndAwait(QDialog* dialog) {
    Completion<int> finished;
    QObject::connect(dialog, &QDialog::finished, qApp,
                     [finished](int result) mutable { finished.complete(result); });
    QObject::connect(dialog, &QObject::destroyed, qApp,
                     [finished]() mutable { finished.complete(int(QDialog::Rejected)); });
    dialog->open();
    co_return co_await finished;
}

QWidget* dialogParent() {
    // Popups and dialogs come and go (and take their children along); the window they belong to stays.
    QWidget* window = QApplication::activeWindow();
    while (window && window->parentWidget())
        window = window->parentWidget()->window();
    const bool mainWindow = window && window->windowType() == Qt::Window && !qobject_cast<QDialog*>(window);
    return mainWindow ? window : nullptr;
}

QString pictureProblem(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot open \"%1\": %2.").arg(name, file.errorString());
    if (file.size() > kMaxPictureBytes)
        return QStringLiteral("\"%1\" is too large to add (%2 MB; pictures up to %3 MB can be added).")
            .arg(name)
            .arg(file.size() / (1024 * 1024))
            .arg(kMaxPictureBytes / (1024 * 1024));
    QImageReader reader(&file);
    if (!reader.canRead()) return QStringLiteral("\"%1\" is not a picture that can be shown.").arg(name);
    const QSize size = reader.size();
    const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (size.isValid() && limit > 0 && qint64(size.width()) * size.height() * 4 > limit)
        return QStringLiteral("\"%1\" has too many pixels to be shown (%2 × %3).")
            .arg(name)
            .arg(size.width())
            .arg(size.height());
    return QString();
}

namespace {
const QString kTag = QStringLiteral("FileDialogs");

// A file dialog that, for pictures, checks the chosen files before it closes: a file that cannot be
// added keeps the dialog open under a message that says why.
class CheckedFileDialog : public QFileDialog {
public:
    CheckedFileDialog(QWidget* parent, const QString& title, const QString& dir, const QString& filter,
                      bool pictures)
        : QFileDialog(parent, title, dir, filter)
        , m_pictures(pictures) {}

protected:
    void done(int result) override {
        if (result != Accepted || !m_pictures || m_approved) {
            QFileDialog::done(result);
            return;
        }
        if (m_checking) return;
        m_checking = true;
        detach(check(this, selectedFiles()), kTag);
    }

private:
    // The header reads run off the event loop: the file may sit on a slow disk.
    static QCoro::Task<void> check(QPointer<CheckedFileDialog> self, QStringList files) {
        QFuture<QString> checking = QtConcurrent::run([files]() -> QString {
            for (const QString& f : files)
                if (QString problem = pictureProblem(f); !problem.isEmpty()) return problem;
            return QString();
        });
        co_await qCoro(checking).waitForFinished();
        if (!self) co_return;
        self->m_checking = false;
        // Closed meanwhile (Cancel, the window manager): nothing more to say.
        if (!self->isVisible()) co_return;
        const QString problem = checking.result();
        if (problem.isEmpty()) {
            self->m_approved = true;
            self->QFileDialog::done(Accepted);
            co_return;
        }
        auto* box =
            new QMessageBox(QMessageBox::Warning, self->windowTitle(), problem, QMessageBox::Ok, self);
        box->setObjectName(QStringLiteral("pictureProblem"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }

    bool m_pictures;
    bool m_checking = false;
    bool m_approved = false;
};

class DialogFileSelector : public FileSelectorPlugin {
public:
    QCoro::Task<QStringList> openFiles(QString title, QString filter, bool multiple, FileKind kind) override {
        QPointer<QFileDialog> dialog =
            new CheckedFileDialog(dialogParent(), title, QDir::homePath(), filter, kind == FileKind::picture);
        dialog->setObjectName(QStringLiteral("openFileDialog"));
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        const int result = co_await openAndAwait(dialog);
        QStringList files;
        if (dialog) {
            if (result == QDialog::Accepted) files = dialog->selectedFiles();
            dialog->deleteLater();
        }
        co_return files;
    }
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName) override {
        QPointer<QFileDialog> dialog =
            new QFileDialog(dialogParent(), title, QDir::home().filePath(suggestedName));
        dialog->setObjectName(QStringLiteral("saveFileDialog"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        const int result = co_await openAndAwait(dialog);
        std::optional<QString> chosen;
        if (dialog) {
            if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                chosen = dialog->selectedFiles().constFirst();
            dialog->deleteLater();
        }
        co_return chosen;
    }
};
} // namespace

std::unique_ptr<FileSelectorPlugin> makeFileSelector() {
    return std::make_unique<DialogFileSelector>();
}
