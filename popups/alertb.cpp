/*
 * A frameless, translucent pop-up configured from a server JSON record. setConfig hands the record
 * to parseConfig, which parses it through PopupConfig, bounds its size to the screen and places
 * the window. It then preloads images, rebuilds up to two action buttons and a close button, and
 * loads the background asynchronously. Each accepted record bumps m_generation, so image callbacks
 * started for an older record are dropped. Button clicks run through onCloseButtonClicked and
 * handleButtonAction, which emit buttonClicked and, for payment types, signal_openurl. After each
 * emit a QPointer check stops the method if a receiver deleted the pop-up. Key events on the
 * pop-up go through PopupKeyRoute.
 */
#include "alertb.h"

#include "globals.h"
#include "imagecachemanager.h"
#include "popupconfig.h"
#include "popupkeyroute.h"
#include "popuplinks.h"
#include "requestcommon.h"

#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Reported as the close button's type and used to pick its icon. Action types are matched first in
// setButtonIcon, so an action button whose type equalled this string would take the close icon.
const QString CloseType = QStringLiteral("button_type_close");
}

AlertB::AlertB(QWidget *parent)
    : QWidget(parent)
    , m_request(new RequestCommon(this))
{
    // Tool and Dialog flags keep the pop-up a window of its own even though it has a parent.
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog | Qt::Tool);
    // With a translucent background, any area not painted by paintEvent stays see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // No delete-on-close: the owner keeps a plain pointer for its whole life,
    // so a close from the window system only hides the pop-up.
    setFocusPolicy(Qt::NoFocus);
    setupUI();
    // Filtering its own events lets eventFilter see key events before the widget's default
    // handling.
    installEventFilter(this);
    hide();
}

AlertB::~AlertB() = default;

void AlertB::setupUI()
{
    // The top row holds the close button, followed by a stretch, the buttons widget and the bottom
    // widget. Action buttons sit in no layout; they are children of the pop-up moved to fixed
    // positions.
    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    m_mainLayout->setSpacing(0);

    m_topWidget = new QWidget(this);
    m_topWidget->setObjectName(QStringLiteral("topWidget"));
    m_topWidget->setStyleSheet(QStringLiteral("QWidget#topWidget { background: transparent; }"));
    m_topLayout = new QHBoxLayout(m_topWidget);
    m_topLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch before the close button pushes it to the right edge of the top row.
    m_topLayout->addStretch();

    m_buttonsWidget = new QWidget(this);
    m_buttonsWidget->setObjectName(QStringLiteral("buttonsWidget"));
    m_buttonsWidget->setStyleSheet(QStringLiteral("QWidget#buttonsWidget { background: transparent; }"));
    auto *buttonsLayout = new QVBoxLayout(m_buttonsWidget);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    buttonsLayout->setSpacing(10);

    m_bottomWidget = new QWidget(this);
    m_bottomWidget->setObjectName(QStringLiteral("bottomWidget"));
    m_bottomWidget->setStyleSheet(QStringLiteral("QWidget#bottomWidget { background: transparent; }"));
    auto *bottomLayout = new QHBoxLayout(m_bottomWidget);
    bottomLayout->setContentsMargins(0, 0, 0, 0);

    m_mainLayout->addWidget(m_topWidget);
    m_mainLayout->addStretch();
    m_mainLayout->addWidget(m_buttonsWidget);
    m_mainLayout->addWidget(m_bottomWidget);
}

void AlertB::setConfig(const QJsonObject &config, const QString &uid, const QString &phone, const QString &fid)
{
    // The phone and fid arguments are accepted but not used.
    Q_UNUSED(phone)
    Q_UNUSED(fid)
    m_uid = uid;
    parseConfig(config);
}

void AlertB::parseConfig(const QJsonObject &config)
{
    PopupConfig parsed = PopupConfig::parse(config);
    // An invalid record changes nothing, and the generation stays the same, so loads already
    // started still apply.
    if (!parsed.valid) {
        qWarning() << "Invalid config: missing popup object";
        return;
    }
    // The generation is bumped before any new load starts, so every callback from the previous
    // record compares unequal.
    ++m_generation;

    if (parsed.hasPkgId) {
        m_pkgId = parsed.pkgId;
        qDebug() << "Parsed pkg_id:" << m_pkgId;
    }
    if (parsed.hasButtons) {
        if (parsed.hasBackground)
            qDebug() << "Found background button config - width:" << parsed.width << "height:" << parsed.height
                     << "url:" << parsed.backgroundUrl;
        else
            qWarning() << "No background button found in popup_buttons";
    }

    // The record's sizes are the server's word: a window or an image larger
    // than the screen would only cost memory and time, and show nothing more.
    const QRect area = availableArea();
    const QSize asked(parsed.width, parsed.height);
    if (parsed.boundTo(area.size()))
        qWarning() << "AlertB pop-up size bounded to the screen: asked" << asked << "shown"
                   << QSize(parsed.width, parsed.height);

    resize(parsed.width, parsed.height);
    // Placement uses the new width and height, so it must follow resize.
    placeWindow();
    preloadImages(parsed);
    if (parsed.hasButtons)
        createButtons(parsed);

    // With no background URL, the whole pop-up is filled with dark grey at alpha 200 of 255.
    if (parsed.backgroundUrl.isEmpty()) {
        m_background = QPixmap(size());
        m_background.fill(QColor(50, 50, 50, 200));
        update();
    } else {
        loadBackgroundImage(parsed.backgroundUrl);
    }

    // Each accepted record shows, raises and activates the pop-up, including when it is reused.
    show();
    raise();
    activateWindow();
}

QRect AlertB::availableArea() const
{
    // The parent's screen is used when there is a parent, else the primary screen. With no screen
    // the rect is empty, and placeWindow then skips clamping.
    QScreen *screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void AlertB::placeWindow()
{
    const QRect available = availableArea();
    QPoint topLeft;
    if (QWidget *owner = parentWidget())
        topLeft = owner->geometry().center() - rect().center();
    else if (!available.isEmpty())
        topLeft = QPoint(available.center().x() - width() / 2, available.center().y() - height() / 2);
    else
        return;
    // Centred on an owner near the screen's edge, the pop-up still lies
    // wholly on the screen, its close button included.
    if (!available.isEmpty()) {
        // For a screen spanning x 0..1919 and a 600-wide pop-up centred at 1800, x starts at 1800
        // − 299 = 1501. The bound 1919 + 1 − 600 = 1320 clamps it, so the right edge ends at 1919.
        // The max keeps the bounds ordered when the pop-up is larger than the screen.
        topLeft.setX(std::clamp(topLeft.x(), available.left(), std::max(available.left(), available.right() + 1 - width())));
        topLeft.setY(std::clamp(topLeft.y(), available.top(), std::max(available.top(), available.bottom() + 1 - height())));
    }
    move(topLeft);
}

void AlertB::preloadImages(const PopupConfig &config)
{
    ImageCacheManager *cache = ImageCacheManager::instance();
    // The loads pass no callback; they only fill the cache ahead of use.
    for (const QString &url : config.preloadUrls)
        cache->loadImage(url);
}

void AlertB::createButtons(const PopupConfig &config)
{
    // Old buttons are deleted later from the event loop rather than at once. The pointers are
    // cleared now, so the code below never sees them.
    for (QPushButton **button : {&m_actionButton1, &m_actionButton2, &m_closeButton}) {
        if (*button) {
            (*button)->deleteLater();
            *button = nullptr;
        }
    }
    // The types are cleared so a record with fewer buttons leaves no old type for setButtonIcon to
    // match.
    m_actionType1.clear();
    m_actionType2.clear();

    // Only the first two action entries are used; any further ones are ignored.
    if (config.actionButtons.size() > 0) {
        const PopupButtonSpec &spec = config.actionButtons.at(0);
        m_actionType1 = spec.type;
        m_actionButton1 = createActionButton(QStringLiteral("actionButton"), spec, config.actionPlace(spec));
        connect(m_actionButton1, &QPushButton::clicked, this, &AlertB::onActionButtonClicked);
        if (!spec.icon.isEmpty())
            loadButtonIcon(spec.icon, spec.type, spec.width, spec.height);
    }
    if (config.actionButtons.size() > 1) {
        const PopupButtonSpec &spec = config.actionButtons.at(1);
        m_actionType2 = spec.type;
        m_actionButton2 = createActionButton(QStringLiteral("actionButton2"), spec, config.actionPlace(spec));
        connect(m_actionButton2, &QPushButton::clicked, this, &AlertB::onActionButtonClicked2);
        if (!spec.icon.isEmpty())
            loadButtonIcon(spec.icon, spec.type, spec.width, spec.height);
    }

    if (config.hasClose) {
        const PopupButtonSpec &spec = config.closeButton;
        m_closeButton = new QPushButton(m_topWidget);
        m_closeButton->setObjectName(QStringLiteral("closeButton"));
        m_closeButton->setFixedSize(spec.width, spec.height);
        m_closeButton->setStyleSheet(QStringLiteral("QPushButton#closeButton { border: none; background: transparent; }"));
        m_closeButton->setCursor(Qt::PointingHandCursor);
        connect(m_closeButton, &QPushButton::clicked, this, &AlertB::onCloseButtonClicked);
        m_topLayout->addWidget(m_closeButton);
        // The spec's top and right values offset the close button from the top-right corner.
        m_topLayout->setContentsMargins(0, spec.top, spec.right, 0);
        if (!spec.icon.isEmpty())
            loadButtonIcon(spec.icon, CloseType, spec.width, spec.height);
    }
}

QPushButton *AlertB::createActionButton(const QString &objectName, const PopupButtonSpec &spec,
                                        const QPoint &place)
{
    auto *button = new QPushButton(this);
    button->setObjectName(objectName);
    button->setFixedSize(spec.width, spec.height);
    // The selector names this button's object name, so the sheet styles only this button.
    button->setStyleSheet(QStringLiteral("QPushButton#%1 { border: none; background: transparent; }").arg(objectName));
    button->setCursor(Qt::PointingHandCursor);
    // The position is in pop-up coordinates. No layout moves the button afterwards.
    button->move(place);
    return button;
}

void AlertB::loadBackgroundImage(const QString &url)
{
    // The generation is captured now; if a newer record has been applied by the time the image
    // arrives, the callback does nothing.
    const quint64 generation = m_generation;
    ImageCacheManager::instance()->loadImage(url, this, [this, generation](const QPixmap &pixmap) {
        if (generation != m_generation)
            return;
        m_background = pixmap;
        updateBackground();
        update();
    });
}

void AlertB::updateBackground()
{
    if (m_background.isNull() || size().isEmpty())
        return;
    // The stored pixmap is replaced by a copy stretched to exactly the widget size, ignoring its
    // aspect ratio.
    m_background = m_background.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    update();
}

void AlertB::loadButtonIcon(const QString &url, const QString &type, int width, int height)
{
    const quint64 generation = m_generation;
    ImageCacheManager::instance()->loadImage(url, this, [this, generation, type, width, height](const QPixmap &pixmap) {
        if (generation == m_generation)
            setButtonIcon(pixmap, type, width, height);
    });
}

void AlertB::setButtonIcon(const QPixmap &pixmap, const QString &type, int width, int height)
{
    if (pixmap.isNull())
        return;
    const QPixmap scaled = pixmap.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPushButton *target = nullptr;
    // The button is found by type string, and the first match wins. An icon whose type no longer
    // matches any current button is dropped.
    if (type == m_actionType1 && m_actionButton1)
        target = m_actionButton1;
    else if (type == m_actionType2 && m_actionButton2)
        target = m_actionButton2;
    else if (type == CloseType && m_closeButton)
        target = m_closeButton;
    if (!target)
        return;
    target->setIcon(QIcon(scaled));
    target->setIconSize(QSize(width, height));
    // The target button is shown once its icon is set.
    target->show();
}

void AlertB::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // With no background, nothing is painted and the pop-up stays fully see-through.
    if (!m_background.isNull())
        painter.drawPixmap(rect(), m_background);
}

void AlertB::resizeEvent(QResizeEvent *event)
{
    // The background is rescaled on every resize so it always covers the whole pop-up.
    updateBackground();
    QWidget::resizeEvent(event);
}

void AlertB::onCloseButtonClicked()
{
    qDebug() << "Close button clicked";
    // The QPointer becomes null if a receiver deletes the pop-up during an emit. The check after
    // each emit keeps members from being touched afterwards.
    QPointer<AlertB> self(this);
    emit buttonClicked(CloseType, m_pkgId);
    if (!self)
        return;
    emit popupClosed();
    if (!self)
        return;
    hide();
}

void AlertB::onActionButtonClicked()
{
    qDebug() << "First action button clicked, type:" << m_actionType1;
    handleButtonAction(m_actionType1);
}

void AlertB::onActionButtonClicked2()
{
    qDebug() << "second action button clicked, type:" << m_actionType2;
    handleButtonAction(m_actionType2);
}

void AlertB::handleButtonAction(const QString &type)
{
    // The receivers may tear the pop-up down; stop as soon as it is gone.
    QPointer<AlertB> self(this);
    // Every action first runs the close path. The pop-up is hidden and buttonClicked is emitted
    // with CloseType before the action's own buttonClicked.
    onCloseButtonClicked();
    if (!self)
        return;

    const QString payMethod = payMethodForButton(type);
    // An empty pay method means the type is not a payment, and no URL is opened.
    if (!payMethod.isEmpty()) {
        qDebug() << "Processing  payment..." << type;
        const QString link = paymentLink(global_api_url, m_pkgId, m_uid, payMethod, paymentRandomText(), Quenlora_url);
        qDebug() << "Opening payment URL:" << link;
        emit signal_openurl(link);
        if (!self)
            return;
    } else {
        qWarning() << "other action button type:" << type;
    }
    // Emitted for payment and other types alike, carrying the current pkg id.
    emit buttonClicked(type, m_pkgId);
}

bool AlertB::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this) {
        // When the route returns a value, that value decides whether the event is consumed.
        // Otherwise the base filter runs. Whether the pop-up has a parent is passed along,
        // together with OrphanKeysToBase.
        const auto handled = PopupKeyRoute::apply(event, parentWidget() != nullptr, PopupKeyRoute::OrphanKeysToBase,
                                                  [this](QKeyEvent *key) { emit signalskeyPressEvent(key); });
        if (handled)
            return *handled;
    }
    return QWidget::eventFilter(watched, event);
}
