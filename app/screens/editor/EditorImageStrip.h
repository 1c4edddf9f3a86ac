#pragma once
// The row of the note's pictures above the text: 150 by 150 tiles, each with a cross at its top
// right corner that asks to remove that picture. Pictures are decoded off the UI thread.

#include <QScrollArea>
#include <QStringList>

class QHBoxLayout;

class EditorImageStrip : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kTileSize = 150;
    static constexpr int kStripHeight = 180;

    explicit EditorImageStrip(QWidget* parent = nullptr);
    // Rebuilds the tiles when the list changed.
    void setImages(const QStringList& paths);

signals:
    void removeRequested(int index);

private:
    QWidget* _row;
    QHBoxLayout* _layout;
    QStringList _paths;
};
