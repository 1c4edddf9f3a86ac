#pragma once
// The sheet that asks where a picture comes from: "Take Photo" or "Choose from Gallery". A row
// closes the sheet first; the caller then picks from the source that came back.

#include "services/content/ImageService.h"

#include <QCoroTask>

#include <optional>

class QWidget;

// Nothing when the sheet was dismissed.
QCoro::Task<std::optional<ImageService::ImageSource>> chooseImageSource(QWidget* context);
