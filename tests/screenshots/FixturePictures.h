#pragma once
// Pictures for the fixture notes of the screenshots: a gradient with a pale disc, saved in the
// store's images folder with its thumbnail.

#include <QColor>
#include <QString>

QString fixturePicture(const QString& name, QColor from, QColor to);
