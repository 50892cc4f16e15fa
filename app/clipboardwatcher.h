#pragma once
// Polls the clipboard's text every 500 ms and sorts each new text: a magnet
// link, text holding the service's jump keyword, any other text, and text
// with the "tarnovelleclip:" prefix for the outside-input intake. It clears
// the clipboard where the text was taken; the main window does the rest.

#include <QObject>
#include <QString>

class QClipboard;
class QTimer;

class ClipboardWatcher : public QObject
{
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 500;

    explicit ClipboardWatcher(QObject *parent = nullptr);

    // Starts polling; false (and nothing started) without a clipboard.
    bool start(QClipboard *clipboard);
    bool isRunning() const;

    // One poll; the timer calls it.
    void poll();

    // The clip page address for a text holding the keyword.
    static QString jumpUrl(const QString &clipBase, const QString &text);
    // Whether a text holds the jump keyword; an empty keyword matches nothing.
    static bool holdsKeyword(const QString &text, const QString &keyword);

signals:
    // A magnet link's info hash.
    void magnetFound(QString hash);
    // Text holding the keyword: the clip page to open.
    void keywordFound(QString text, QString url);
    // Any other new text, as the page's "setclip:" message.
    void otherText(QString message);
    // The text behind the "tarnovelleclip:" prefix.
    void prefixedInput(QString input);

private:
    QClipboard *m_clipboard = nullptr;
    QTimer *m_clipboardTimer = nullptr;
    QString m_lastClipboardText;
};
