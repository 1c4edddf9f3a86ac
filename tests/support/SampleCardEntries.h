#pragma once
// Notes of every kind a home card shows (plain, heading, checklist, voice, picture, pinned, long
// text), for looking at cards and timing them. Pictures are written into `pictureDir`.

#include "models/Entry.h"

#include <QList>
#include <QString>

QList<Entry> sampleCardEntries(const QString& pictureDir, int count = 30);
