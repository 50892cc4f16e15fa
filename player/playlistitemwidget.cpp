/*
 * A fixed-height row of the episode lists. setupUI builds a cover label with a playing mark
 * overlaid in the same grid cell, beside a name label over a size label. The list that owns the
 * row calls setSelected and then updateLayout with its viewport width. updateLayout sizes the
 * cover from the row height, reloads the cover from disk, and wraps the name to the room left
 * beside it. m_item.is_current and m_selected together decide the frame, mark and name colour. A
 * left click re-emits the row's record as itemClicked.
 */
#include "playlistitemwidget.h"

#include "playlistcover.h"
#include "playlisttext.h"

#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// This must match the list items' 90 px height and the size hints the manager gives; thumbnailSize
// derives the cover from it.
constexpr int RowHeight = 90;
constexpr int CoverRadius = 6;

const QString ThumbnailStyle = QStringLiteral(
    "QLabel {   background-color: #000000;   border-radius: 12px;   margin: 0px;   padding: 0px;}");
const QString MarkStyle = QStringLiteral(
    "QLabel {   background-color: transparent;   border: none;   margin: 0px;   padding: 0px;}");
const QString NameStyle = QStringLiteral(
    "QLabel {   color: %1;   font-size: 12px;   background-color: transparent;   border: none;   margin: 0px;   padding: 0px;}");
const QString SizeStyle = QStringLiteral(
    "QLabel {   color: #999999;   font-size: 10px;   background-color: transparent;   border: none;   margin: 0px;   padding: 0px;}");
const QString SelectedStyle = QStringLiteral(
    "PlaylistItemWidget {   background-color: rgba(19, 115, 229, 0.3);   border: 1px solid #1373E5;   border-radius: 8px;}");
const QString UnselectedStyle = QStringLiteral("background-color: transparent; border: none;");
const QString HolderStyle = QStringLiteral("background-color: transparent; margin: 0px; padding: 0px;");

} // namespace

PlaylistItemWidget::PlaylistItemWidget(const PlaylistItem &item, QWidget *parent)
    : QWidget(parent), m_item(item), m_selected(false)
{
    setupUI();
    // Fixed height keeps every row exactly 90 px whatever the name's wrapped height, which the
    // lists sized to rows x 90 rely on.
    setFixedHeight(RowHeight);
}

PlaylistItemWidget::~PlaylistItemWidget() = default;

void PlaylistItemWidget::setupUI()
{
    // The selected frame comes from the style sheet; a QWidget subclass only
    // paints it with a styled background.
    setAttribute(Qt::WA_StyledBackground, true);
    // m_selected starts false, so setSelected(false) returns early and this transparent sheet
    // stays on unselected rows until the first real change.
    setStyleSheet(QStringLiteral("background-color: transparent;"));
    setFixedHeight(RowHeight);

    auto *rowLayout = new QHBoxLayout(this);
    rowLayout->setSpacing(12);
    rowLayout->setContentsMargins(0, 7, 0, 7);

    auto *thumbHolder = new QWidget(this);
    thumbHolder->setStyleSheet(HolderStyle);
    // 101 x 76 is what thumbnailSize gives for the 90 px row: 90 - 14 = 76 high and 76 * 4 / 3 =
    // 101 wide.
    thumbHolder->setFixedSize(101, 76);
    auto *thumbLayout = new QGridLayout(thumbHolder);
    thumbLayout->setContentsMargins(0, 0, 0, 0);
    thumbLayout->setSpacing(0);

    m_thumbnailLabel = new QLabel(thumbHolder);
    m_thumbnailLabel->setObjectName(QStringLiteral("thumbnailLabel"));
    m_thumbnailLabel->setStyleSheet(ThumbnailStyle);
    m_thumbnailLabel->setAlignment(Qt::AlignCenter);
    // Scaled contents only matters for the text placeholder; drawCover turns it off because its
    // pixmap is already the label's size.
    m_thumbnailLabel->setScaledContents(true);
    m_thumbnailLabel->setFixedSize(101, 76);
    thumbLayout->addWidget(m_thumbnailLabel, 0, 0);

    m_playingMark = new QLabel(thumbHolder);
    m_playingMark->setObjectName(QStringLiteral("playingMark"));
    m_playingMark->setFixedSize(15, 15);
    m_playingMark->setStyleSheet(MarkStyle);
    const QPixmap mark(QStringLiteral(":/resource/playlist-playing.png"));
    if (!mark.isNull())
        m_playingMark->setPixmap(mark.scaled(15, 15, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The constructor shows the mark and name colour from is_current, although m_selected stays
    // false until setSelected is called.
    m_playingMark->setVisible(m_item.is_current);
    // Adding the mark to the same 0,0 cell lays it over the cover, pinned to the bottom-right
    // corner.
    thumbLayout->addWidget(m_playingMark, 0, 0, Qt::AlignBottom | Qt::AlignRight);

    rowLayout->addWidget(thumbHolder);

    auto *textHolder = new QWidget(this);
    textHolder->setStyleSheet(HolderStyle);
    textHolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *textLayout = new QVBoxLayout(textHolder);
    textLayout->setSpacing(2);
    textLayout->setContentsMargins(0, 0, 0, 0);

    m_nameLabel = new QLabel(textHolder);
    m_nameLabel->setObjectName(QStringLiteral("nameLabel"));
    // The name colour is set here, before the label shows, so the row is coloured even if
    // updateLayout never runs.
    applyNameStyle(m_item.is_current);
    m_nameLabel->setWordWrap(true);
    m_nameLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_nameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    textLayout->addWidget(m_nameLabel);

    m_sizeLabel = new QLabel(textHolder);
    m_sizeLabel->setObjectName(QStringLiteral("sizeLabel"));
    m_sizeLabel->setStyleSheet(SizeStyle);
    m_sizeLabel->setAlignment(Qt::AlignBottom | Qt::AlignLeft);
    m_sizeLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // In a narrow panel the size line is cut at the right rather than pushing
    // the text over the cover.
    m_sizeLabel->setMinimumWidth(1);
    textLayout->addWidget(m_sizeLabel);

    rowLayout->addWidget(textHolder);
}

QSize PlaylistItemWidget::thumbnailSize() const
{
    // The 14 is the row layout's 7 px top and bottom margins, and the 4:3 shape gives 101 x 76 at
    // the 90 px row height.
    const int th = height() - 14;
    return QSize(th * 4 / 3, th);
}

void PlaylistItemWidget::applyNameStyle(bool current)
{
    // NameStyle carries a %1 slot for the colour: pink marks the current file, white all others.
    m_nameLabel->setStyleSheet(NameStyle.arg(current ? QStringLiteral("#FC6D99") : QStringLiteral("#FFFFFF")));
}

void PlaylistItemWidget::updateLayout(int width)
{
    const QSize thumb = thumbnailSize();
    m_thumbnailLabel->setFixedSize(thumb);

    m_playingMark->setVisible(m_item.is_current);
    // This goes through setSelected so the frame, mark and name colour follow is_current; it does
    // nothing when the state already matches.
    setSelected(m_item.is_current);

    // The cover is read from disk on every layout, so a pixmap set earlier through setCoverPixmap
    // is replaced by the file's current content.
    loadCoverImage();
    applyNameStyle(m_item.is_current);

    // The lines must fit the label itself, which sits after the cover and the
    // row's spacing; wider lines would be wrapped again by the label and
    // spill past the last line.
    auto *rowLayout = qobject_cast<QHBoxLayout *>(layout());
    const int spacing = rowLayout ? rowLayout->spacing() : 12;
    // At least 8 px is kept for the gap. Example: width 300, cover 101 and spacing 12 leave 187 px
    // for the name lines.
    const int avail = width - thumb.width() - qMax(8, spacing);
    m_nameLabel->ensurePolished();
    const QFontMetricsF metrics(m_nameLabel->font());
    // The line height is floored at 1 so the division below can never be by zero. The float
    // metrics measure widths; the integer metrics give the line height.
    const int lineHeight = qMax(1, QFontMetrics(m_nameLabel->font()).height());
    // 20 px of the row is kept for margins and the size line. With a 16 px line, (90 - 20) / 16
    // allows 4 name lines.
    const int maxLines = (height() - 20) / lineHeight;
    m_nameLabel->setText(PlaylistText::wrapName(m_item.filename, metrics, avail, maxLines).join(QLatin1Char('\n')));

    m_sizeLabel->setText(PlaylistText::rowSizeText(m_item.filesize));
}

void PlaylistItemWidget::loadCoverImage()
{
    const QPixmap cover = PlaylistCover::loadOrDefault(m_item.fid);
    // A null result means even the default picture failed; a text placeholder in grey stands in
    // for the cover.
    if (cover.isNull()) {
        m_thumbnailLabel->setText(QStringLiteral("封面"));
        m_thumbnailLabel->setStyleSheet(ThumbnailStyle + QStringLiteral("QLabel { color: #999999; font-size: 10px; }"));
        return;
    }
    drawCover(cover);
}

void PlaylistItemWidget::setCoverPixmap(const QPixmap &pixmap)
{
    // A null pixmap leaves whatever cover the row already shows.
    if (pixmap.isNull())
        return;
    drawCover(pixmap);
}

void PlaylistItemWidget::drawCover(const QPixmap &cover)
{
    // The cover is cut to the current thumbnail size, so a call after the row changes height draws
    // at the new size.
    m_thumbnailLabel->setPixmap(PlaylistCover::rounded(cover, thumbnailSize(), CoverRadius));
    m_thumbnailLabel->setScaledContents(false);
}

void PlaylistItemWidget::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    // m_item is updated too, so a later updateLayout, which reads is_current, keeps this state
    // instead of reverting it.
    m_item.is_current = selected;
    m_selected = selected;
    // The selected sheet is scoped to PlaylistItemWidget so its frame does not cascade into the
    // labels inside.
    setStyleSheet(selected ? SelectedStyle : UnselectedStyle);
    m_playingMark->setVisible(selected);
    applyNameStyle(selected);
    update();
}

QString PlaylistItemWidget::getFid() const
{
    return m_item.fid;
}

void PlaylistItemWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        qDebug() << "点击了选集:" << m_item.filename << "FID:" << m_item.fid;
        // A receiver may rebuild the list and take this row with it.
        QPointer<PlaylistItemWidget> self(this);
        // The signal carries copies of the fields, so a receiver that deletes this row still holds
        // valid values.
        emit itemClicked(m_item.fid, m_item.path, m_item.filename, m_item.filesize);
        // When the QPointer is null the row was destroyed during the emit, and the base handler
        // must not be called on it.
        if (!self)
            return;
    }
    QWidget::mousePressEvent(event);
}
