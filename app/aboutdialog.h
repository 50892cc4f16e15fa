#pragma once
// The small frameless "about" box of the tray menu: product name, version
// and maker on a rounded pink panel.

#include <QDialog>

class QLabel;
class QVBoxLayout;

class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);

    void setVersion(const QString &version);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static QString versionText(const QString &version);

    QVBoxLayout *m_layout = nullptr;
    QLabel *m_versionLabel = nullptr;
};
