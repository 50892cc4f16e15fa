#pragma once
// Process-entry helpers: the application's set-up, the log-file handler of a
// second instance, its hand-over to the running instance, and the install
// channel read from config.ini beside the executable.

#include <QString>
#include <QtGlobal>

// Appends one prefixed line per message to the log file; a message without
// text writes nothing.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

// A second start's hand-over: the argument (or "SHOW_WINDOW") goes to the
// running instance over the local socket, which confirms it. True once it
// confirmed; otherwise one line with the reason goes to stderr and the log.
bool handOverToRunningInstance(const QString &serverName, const QString &argument, int timeoutMs = 30000);

// "Channel" of group "InstallSettings" in config.ini beside the executable;
// empty when the file or the key is missing.
QString getAppChannel();

// The path of the log file under the user's Documents folder.
QString logFilePath();

// Makes Documents/Quenlora and its report and log folders, and the settings
// file, for their owner only, and tightens the log files and the settings an
// earlier start left open to others.
void makePrivateFolders();

// Sets the application up as the program runs it: it lives on in the tray when
// its last window closes (only the tray's quit or SIGINT/SIGTERM end it), and
// the toolkit's own dialogs speak Chinese like the rest. Returns whether the
// toolkit's Chinese translations were found.
bool configureApplication();
