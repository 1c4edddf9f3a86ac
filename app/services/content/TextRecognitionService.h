#pragma once
// Text in images: not offered on this desktop build, so every image holds no text.

#include <QCoroTask>
#include <QString>
#include <QStringList>

class TextRecognitionService {
public:
    static TextRecognitionService& instance();
    QCoro::Task<QString> recognizeTextFromImages(QStringList imagePaths);

private:
    TextRecognitionService() = default;
};
