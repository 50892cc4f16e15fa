#include "dialogbackground.h"

#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

void paintDialogBackground(QWidget *dialog)
{
    QPainter painter(dialog);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, dialog->height());
    gradient.setColorAt(0, QColor(255, 240, 245));
    gradient.setColorAt(1, QColor(255, 228, 236));
    painter.setBrush(gradient);
    painter.setPen(QPen(QColor(251, 114, 153), 2, Qt::SolidLine));
    painter.drawRoundedRect(dialog->rect().adjusted(1, 1, -1, -1), 12, 12, Qt::AbsoluteSize);
}
