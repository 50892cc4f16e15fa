// The ends owed by files the window replaced or stopped, told apart from the
// end of the file that plays now, over the orders in which libmpv carries out
// the calls and reports the ends. No libmpv.

#include "replacedends.h"

#include <QTest>

class TstReplacedEnds : public QObject
{
    Q_OBJECT

private slots:
    void ends_data();
    void ends();
};

void TstReplacedEnds::ends_data()
{
    // The script, one letter a step:
    //   q  a replacing call (load or stop) is queued
    //   p  it is carried out while a file plays
    //   n  it is carried out with nothing playing
    //   e  libmpv reports an end (not a stop), which the window takes
    //   s  libmpv reports a stop's end, which the window takes
    //   ?  the window asks whether an end is still owed
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<bool>>("answers"); // of every e, s and ?, in order

    QTest::addRow("a load replaces the playing file") << "q?p?e?" << QList<bool>{true, true, true, false};
    QTest::addRow("then the new file ends on its own") << "qpee" << QList<bool>{true, false};
    QTest::addRow("a load with nothing playing") << "qn?e" << QList<bool>{false, false};
    QTest::addRow("a file's own end, nothing queued") << "e?" << QList<bool>{false, false};
    // The file ended on its own before libmpv got to the call: the call finds
    // nothing playing, yet until then the end may be the replaced file's.
    QTest::addRow("end before the call is carried out") << "q?en?" << QList<bool>{true, true, false};
    // libmpv started a file between the read of what plays and the call:
    // it owes nothing, yet it ends stopped, and only our calls stop a file.
    QTest::addRow("a file started under the call") << "qns?" << QList<bool>{true, false};
    QTest::addRow("the stop is told once") << "qnse" << QList<bool>{true, false};
    QTest::addRow("two loads, both replace a file") << "qpqp?ee?e" << QList<bool>{true, true, true, false, false};
    QTest::addRow("two loads queued, carried out later") << "qq?pp?ee?" << QList<bool>{true, true, true, true, false};
    QTest::addRow("a stop's end after a load's") << "qpqpes?" << QList<bool>{true, true, false};
    QTest::addRow("only queued") << "q?" << QList<bool>{true};
}

void TstReplacedEnds::ends()
{
    QFETCH(QString, script);
    QFETCH(QList<bool>, answers);

    ReplacedEnds ends;
    QList<bool> got;
    for (QChar step : script) {
        switch (step.toLatin1()) {
        case 'q':
            ends.posted();
            break;
        case 'p':
        case 'n':
            ends.carrying(step == QLatin1Char('p'));
            ends.carriedOut();
            break;
        case 'e':
        case 's':
            ends.endReported(step == QLatin1Char('s'));
            got << ends.take();
            break;
        case '?':
            got << ends.pending();
            break;
        default:
            QFAIL("unknown step");
        }
    }
    QCOMPARE(got, answers);
}

QTEST_GUILESS_MAIN(TstReplacedEnds)
#include "tst_replacedends.moc"
