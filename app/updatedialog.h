#pragma once
// The frameless update dialog: either "this version is current" or the
// update notes with a download button. A forced update leaves no way to
// dismiss it but ending the program.

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

class UpdateDialog : public QDialog
{
    Q_OBJECT
public:
    UpdateDialog(QWidget *parent, const QString &downloadUrl, bool forced);

    void setMessage(const QString &text);
    QString message() const;
    QString downloadUrl() const { return m_downloadUrl; }
    bool isForced() const { return m_forced; }

    // Opens an address in the system browser. Only web addresses are passed
    // on: the addresses come from the service's answer, and the desktop would
    // run a local file or another scheme's handler.
    static bool openInSystemBrowser(const QString &address);

public slots:
    void openDownloadPage();
    void onCancelClicked();
    // Esc must not dismiss a forced update.
    void reject() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *m_messageLabel = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QPushButton *m_downloadButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QString m_downloadUrl;
    bool m_forced = false;
};
