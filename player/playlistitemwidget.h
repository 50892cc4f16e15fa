#pragma once

#include "records.h"

#include <QString>
#include <QWidget>

class QLabel;
class QMouseEvent;
class QPixmap;

// One 90 px row of the episode panel: rounded cover with a playing mark, the
// file name over a few lines and the size line. A left click asks the panel
// to switch to the row's file.
class PlaylistItemWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PlaylistItemWidget(const PlaylistItem &item, QWidget *parent = nullptr);
    ~PlaylistItemWidget() override;

    // Lays the row out for a list viewport of width pixels: cover, mark,
    // name lines and size line.
    void updateLayout(int width);
    void setSelected(bool selected);
    void setCoverPixmap(const QPixmap &pixmap);
    QString getFid() const;

    bool isSelected() const { return m_selected; }
    const PlaylistItem &item() const { return m_item; }

signals:
    void itemClicked(QString fid, QString path, QString filename, qint64 filesize);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void setupUI();
    void loadCoverImage();
    void drawCover(const QPixmap &cover);
    void applyNameStyle(bool current);
    QSize thumbnailSize() const;

    PlaylistItem m_item;
    QLabel *m_thumbnailLabel = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QLabel *m_playingMark = nullptr;
    bool m_selected = false;
};
