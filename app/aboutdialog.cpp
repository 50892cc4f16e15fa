#include "aboutdialog.h"

#include "dialogbackground.h"
#include "globals.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
{
    setFixedSize(360, 280);
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(15);
    m_layout->setContentsMargins(20, 25, 20, 25);

    auto *title = new QLabel(QStringLiteral("奎诺拉"), this);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setStyleSheet(QStringLiteral("QLabel {    color: #FB7299;    font-size: 24px;    font-weight: bold;"
                                        "    font-family: 'Microsoft YaHei', 'Segoe UI';}"));
    title->setAlignment(Qt::AlignCenter);

    m_versionLabel = new QLabel(versionText(global_app_version), this);
    m_versionLabel->setObjectName(QStringLiteral("versionLabel"));
    m_versionLabel->setStyleSheet(QStringLiteral(
        "QLabel {    color: #666666;    font-size: 14px;    font-family: 'Microsoft YaHei', 'Segoe UI';"
        "    background-color: rgba(251, 114, 153, 0.1);    border-radius: 8px;    padding: 8px 12px;}"));
    m_versionLabel->setAlignment(Qt::AlignCenter);

    auto *footer = new QLabel(QStringLiteral("© 奎诺拉团队 出品"), this);
    footer->setObjectName(QStringLiteral("footerLabel"));
    footer->setStyleSheet(QStringLiteral("QLabel {    color: #999999;    font-size: 12px;"
                                         "    font-family: 'Microsoft YaHei', 'Segoe UI';}"));
    footer->setAlignment(Qt::AlignCenter);

    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setFixedSize(100, 35);
    ok->setStyleSheet(QStringLiteral(
        "QPushButton {    background-color: #FB7299;    color: white;    border: none;    border-radius: 8px;"
        "    font-size: 14px;    font-weight: bold;    font-family: 'Microsoft YaHei', 'Segoe UI';}"
        "QPushButton:hover {    background-color: #E55A87;}"
        "QPushButton:pressed {    background-color: #D44A77;}"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    m_layout->addWidget(title);
    m_layout->addWidget(m_versionLabel);
    m_layout->addStretch();
    m_layout->addWidget(footer);
    m_layout->addWidget(ok, 0, Qt::AlignCenter);
}

QString AboutDialog::versionText(const QString &version)
{
    return QStringLiteral("当前版本 ") + version + QStringLiteral(" 正式版");
}

void AboutDialog::setVersion(const QString &version)
{
    m_versionLabel->setText(versionText(version));
}

void AboutDialog::paintEvent(QPaintEvent *event)
{
    paintDialogBackground(this);
    QWidget::paintEvent(event);
}
