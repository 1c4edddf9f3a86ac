#include "ImageLabelingService.h"

ImageLabelingService& ImageLabelingService::instance() {
    static ImageLabelingService service;
    return service;
}

QCoro::Task<QStringList> ImageLabelingService::getLabelsFromImages(QStringList) {
    co_return QStringList();
}
