#include "channelwidget.h"

#include "core.h"
#include "pagechannelgate.h"
#include "ui_channelwidget.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QWebChannel>
#include <QWebEnginePage>

namespace {

// Shared by every window: the last boolean sent.
bool s_lastBool = true;

QString indented(const QJsonDocument &doc)
{
    return QString::fromUtf8(doc.toJson(QJsonDocument::Indented));
}

} // namespace

ChannelWidget::ChannelWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ChannelWidget)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("qtwebchannel - V%1").arg("1.6"));

    m_channel = new QWebChannel(this);
    // Only the test page itself gets Core: a page it leads to does not.
    const QUrl page = testPageUrl();
    auto *gate = new PageChannelGate(ui->webEngineView->page(), m_channel, PageChannelGate::onlyPage(page), this);
    gate->publish(QStringLiteral("CoreId"), Core::instance());
    ui->webEngineView->setUrl(page);

    Core *core = Core::instance();
    connect(core, &Core::toQtBool, this, &ChannelWidget::on_toQtBool);
    connect(core, &Core::toQtDouble, this, &ChannelWidget::on_toQtDouble);
    connect(core, &Core::toQtString, this, &ChannelWidget::on_toQtString);
    connect(core, &Core::toQtJsonArray, this, &ChannelWidget::on_toQtJsonArray);
    connect(core, &Core::toQtJsonObject, this, &ChannelWidget::on_toQtJsonObject);
}

ChannelWidget::~ChannelWidget()
{
    delete ui;
}

QUrl ChannelWidget::testPageUrl()
{
    return QUrl::fromLocalFile(QFileInfo(QStringLiteral("./web2/webClient.html")).absoluteFilePath());
}

double ChannelWidget::currentValue()
{
    return QTime::currentTime().msec() / 50.0;
}

void ChannelWidget::on_toQtBool(bool value)
{
    ui->textEdit->append(QStringLiteral("Bool：%1").arg(value ? "true" : "false"));
}

void ChannelWidget::on_toQtDouble(double value)
{
    ui->textEdit->append(QStringLiteral("double：%1").arg(value, 0, 'g'));
}

void ChannelWidget::on_toQtString(QString value)
{
    ui->textEdit->append(QStringLiteral("QString：%1").arg(value));
}

void ChannelWidget::on_toQtJsonArray(QJsonArray value)
{
    ui->textEdit->append(QStringLiteral("QJsonArray：%1").arg(indented(QJsonDocument(value))));
}

void ChannelWidget::on_toQtJsonObject(QJsonObject value)
{
    ui->textEdit->append(QStringLiteral("QJsonArray：%1").arg(indented(QJsonDocument(value))));
}

void ChannelWidget::on_but_bool_clicked()
{
    s_lastBool = !s_lastBool;
    emit Core::instance()->toWebBool(s_lastBool);
    ui->textEdit->append(QStringLiteral("send：%1").arg(s_lastBool ? "true" : "false"));
}

void ChannelWidget::on_but_double_clicked()
{
    const double v = currentValue();
    emit Core::instance()->toWebDouble(v);
    ui->textEdit->append(QStringLiteral("send：%1").arg(v, 0, 'g'));
}

void ChannelWidget::on_but_str_clicked()
{
    const QString v = QString::number(currentValue());
    emit Core::instance()->toWebString(v);
    ui->textEdit->append(QStringLiteral("send：%1").arg(v));
}

void ChannelWidget::on_but_array_clicked()
{
    const double v = currentValue();
    const QJsonArray array{v, v / 10, QString::number(v / 20)};
    emit Core::instance()->toWebJsonArray(array);
    ui->textEdit->append(QStringLiteral("send：%1").arg(indented(QJsonDocument(array))));
}

void ChannelWidget::on_but_object_clicked()
{
    const double v = currentValue();
    const QJsonObject object{{"key1", v}, {"key2", v / 30}, {"key3", QString::number(v / 40)}};
    emit Core::instance()->toWebJsonObject(object);
    ui->textEdit->append(QStringLiteral("send：%1").arg(indented(QJsonDocument(object))));
}
