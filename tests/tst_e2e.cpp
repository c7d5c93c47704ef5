// The built program as a user meets it: real X input events through the
// window manager, the picture read back from the screen.
#include "support.h"

#include <QProcess>
#include <QWidget>
#include <QtTest>

namespace {

QString xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QStringList playerWindows()
{
    QStringList out;
    for (const QString &w : xdotool({"search", "--onlyvisible", "--class", "videoplayer"}).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (isFramedTopLevel(w.toULong()))
            out << w;
    return out;
}

void click(const QString &window, int x, int y)
{
    xdotool({"mousemove", "--window", window, QString::number(x), QString::number(y), "click", "1"});
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void userPlaysAFileAndCloses()
    {
        // GStreamer's leak tracer lists, when the program ends, every object
        // of it still alive.
        QTemporaryDir dir;
        const QString trace = dir.filePath(QStringLiteral("trace.log"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : leakTracerEnvironment(trace))
            env.insert(QString::fromLatin1(name), QFile::decodeName(value));
        QProcess player;
        player.setProcessEnvironment(env);
        player.setProgram(QString::fromLocal8Bit(qgetenv("VP_PLAYER")));
        player.setProcessChannelMode(QProcess::ForwardedChannels);
        player.start();
        QVERIFY(player.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(playerWindows().size(), 1, 15000);
        const QString w = playerWindows().first();
        const unsigned long wid = w.toULong();
        QTRY_COMPARE_WITH_TIMEOUT(xdotool({"getwindowname", w}), QStringLiteral("Видеоплеер"), 5000);
        QTRY_VERIFY(netWmState(wid).contains(QStringLiteral("_NET_WM_STATE_ABOVE")));

        // Another application's window, active: the player stays above it.
        QWidget other;
        other.setWindowTitle(QStringLiteral("another application"));
        other.resize(800, 700);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        const auto playerAbove = [&] {
            const QList<unsigned long> order = stackingOrder();
            return order.indexOf(topLevelFrame(wid)) > order.indexOf(topLevelFrame(other.winId()));
        };
        QTRY_VERIFY(playerAbove());

        // Open: the dialog shows above a window that has left the top-most layer.
        click(w, 280, 438);
        QTRY_COMPARE_WITH_TIMEOUT(playerWindows().size(), 2, 10000);
        QTRY_VERIFY(!netWmState(wid).contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
        const QString path = media(QStringLiteral("av.mp4"));
        xdotool({"type", "--delay", "2", path});
        // The first Return may only take the completer's suggestion.
        for (int i = 0; i < 5 && xdotool({"getwindowname", w}) != path; ++i) {
            xdotool({"key", "Return"});
            QTest::qWait(300);
        }
        QTRY_COMPARE_WITH_TIMEOUT(xdotool({"getwindowname", w}), path, 5000);
        QTRY_COMPARE(playerWindows().size(), 1);
        QTRY_VERIFY(netWmState(wid).contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
        QTRY_VERIFY(playerAbove());

        // Play: the red picture fills the video area.
        click(w, 38, 438);
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWindow(wid).copy(0, 0, 698, 422), QColor(255, 0, 0)), 10000);
        // Its sound goes to the server.
        QTRY_VERIFY_WITH_TIMEOUT(!sinkInputsOf(player.processId()).isEmpty(), 5000);

        // Alt+F4 closes the window while the file plays, and the program ends.
        // Real key events, so that the window manager's own binding closes it.
        xdotool({"windowactivate", "--sync", w});
        xdotool({"key", "alt+F4"});
        QVERIFY(player.waitForFinished(15000));
        QCOMPARE(player.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.exitCode(), 0);
        QVERIFY(playerWindows().isEmpty());

        const std::optional<QByteArrayList> alive = gstObjectsAlive(trace);
        QVERIFY2(alive, "GStreamer was not released at the end");
        QVERIFY2(alive->isEmpty(), alive->join('\n').constData());
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
