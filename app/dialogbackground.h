#pragma once

class QWidget;

// The frameless dialogs' background: a soft pink gradient in a rounded frame.
void paintDialogBackground(QWidget *dialog);
