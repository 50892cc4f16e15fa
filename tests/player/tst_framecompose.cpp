// The window compose around a video surface, with real widgets on the
// offscreen platform: while frames flow, a repaint of the window's other
// widgets waits for the next frame, but not when it answers the user's input.

#include "framecompose.h"

#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace {

// Counts its paint events.
class Painted : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

} // namespace

class TstFrameCompose : public QObject
{
    Q_OBJECT

private slots:
    void inputRepaintGoesBeforeTheNextFrame();
};

void TstFrameCompose::inputRepaintGoesBeforeTheNextFrame()
{
    QWidget top;
    auto *layout = new QVBoxLayout(&top);
    auto *surface = new QWidget(&top);
    auto *control = new Painted;
    layout->addWidget(surface);
    layout->addWidget(control);
    top.resize(320, 240);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QVERIFY(top.windowHandle());
    FrameCompose compose(surface, [] { return false; });

    // A frame was just composed, then the control changes: its repaint is
    // held for the next frame. (Frames count as flowing for 100 ms; on a
    // machine so busy that this took longer, it is tried again.)
    int before = -1;
    bool held = false;
    for (int attempt = 0; attempt < 5 && !held; ++attempt) {
        compose.compose();
        QCoreApplication::sendPostedEvents();
        before = control->paints;
        control->update();
        QCoreApplication::sendPostedEvents();
        held = control->paints == before;
    }
    QVERIFY2(held, "a repaint while frames flow was not held for the next frame");

    // The user's input: the held repaint goes once the input is handled, well
    // before the 50 ms a held repaint waits at most.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), top.mapToGlobal(QPointF(5, 5)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(top.windowHandle(), &move);
    for (int i = 0; i < 20 && control->paints == before; ++i)
        QCoreApplication::processEvents();
    QVERIFY2(control->paints > before, "the repaint waited although it answers the user's input");
}

QTEST_MAIN(TstFrameCompose)
#include "tst_framecompose.moc"
