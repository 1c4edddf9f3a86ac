#pragma once
// Picking a picture and copying chosen pictures into the images folder under new, dated, unique
// names; the returned paths are what notes store as their image paths.

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

class ImageService {
public:
    enum class ImageSource { Camera, Gallery };

    static ImageService& instance();

    // The chosen file, or nothing when cancelled, failed, or from the camera (none on this build).
    QCoro::Task<std::optional<QString>> pickImage(ImageSource source);
    // Paths of the copies that were made, in order; failures are skipped.
    QCoro::Task<QStringList> saveImages(QStringList files);
    QCoro::Task<std::optional<QString>> saveImage(QString file);

    // "<yyyy>-<MM>-<dd>-<HH>-<mm>-<uuid><extension>" for a source file name, at the clock's local time.
    static QString savedImageName(const QString& sourcePath);

private:
    ImageService() = default;
};
