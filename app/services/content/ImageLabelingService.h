#pragma once
// Labels for images: not offered on this desktop build, so every image gets none.

#include <QCoroTask>
#include <QStringList>

class ImageLabelingService {
public:
    static ImageLabelingService& instance();
    QCoro::Task<QStringList> getLabelsFromImages(QStringList imagePaths);

private:
    ImageLabelingService() = default;
};
