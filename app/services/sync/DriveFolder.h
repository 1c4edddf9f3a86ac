#pragma once
// One Drive folder as the folder picker offers it.

#include <QString>

struct DriveFolder {
    QString id;
    QString name;
};
