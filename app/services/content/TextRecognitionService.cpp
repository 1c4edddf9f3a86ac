#include "TextRecognitionService.h"

TextRecognitionService& TextRecognitionService::instance() {
    static TextRecognitionService service;
    return service;
}

QCoro::Task<QString> TextRecognitionService::recognizeTextFromImages(QStringList) {
    co_return QString();
}
