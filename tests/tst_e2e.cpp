// The built program as a user meets it: real X input events through the
// window manager, the picture read back from the screen.
#include "support.h"
#include "windowdriver.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QWidget>
#include <QtTest>

namespace {

void click(const QString &window, int x, int y)
{
    xdotool({"mousemove", "--window", window, QString::number(x), QString::number(y), "click", "1"});
}

// Starts the program with these variables on top of the test's own; its
// window, or nothing.
QString start(QProcess &player, const QProcessEnvironment &extra = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : extra.keys())
        env.insert(name, extra.value(name));
    player.setProcessEnvironment(env);
    player.setProgram(QString::fromLocal8Bit(qgetenv("VP_PLAYER")));
    player.setProcessChannelMode(QProcess::ForwardedChannels);
    player.start();
    // The list the wait saw: asked again, it may have changed.
    QStringList windows;
    if (!player.waitForStarted() || !waitUntil([&] { return (windows = playerWindows()).size() == 1; }, 15000))
        return {};
    return windows.first();
}

// Types `path` into the open-file dialog that shows.
void typeIntoTheDialog(const QString &window, const QString &path)
{
    QTRY_COMPARE_WITH_TIMEOUT(playerWindows().size(), 2, 10000);
    xdotool({"type", "--delay", "2", path});
    // The first Return may only take the completer's suggestion.
    for (int i = 0; i < 5 && xdotool({"getwindowname", window}) != path; ++i) {
        xdotool({"key", "Return"});
        QTest::qWait(300);
    }
    QTRY_COMPARE_WITH_TIMEOUT(xdotool({"getwindowname", window}), path, 5000);
    QTRY_COMPARE(playerWindows().size(), 1);
}

// The default sink's latency as the server reports it, in ms; -1 if unknown.
qint64 sinkLatencyMs()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sinks")});
    if (!pactl.waitForFinished(5000))
        return -1;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Latency: (\\d+) usec")).match(QString::fromLatin1(pactl.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toLongLong() / 1000 : -1;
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
        QProcessEnvironment env;
        for (const auto &[name, value] : leakTracerEnvironment(trace))
            env.insert(QString::fromLatin1(name), QFile::decodeName(value));
        QProcess player;
        const QString w = start(player, env);
        QVERIFY(!w.isEmpty());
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
        typeIntoTheDialog(w, media(QStringLiteral("av.mp4")));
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

    // It reads no arguments and writes no files of its own: started with a
    // file's path and an option, the window opens with nothing chosen;
    // played and closed, it leaves the home, settings, data and state
    // folders as they were but for what its libraries keep (caches, such as
    // GStreamer's registry, are theirs too).
    void argumentsAndFolders_leftAlone()
    {
        QTemporaryDir home, config, data, state, cache;
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
        QProcess player;
        player.setArguments({media(QStringLiteral("av.mp4")), QStringLiteral("--fullscreen")});
        const QString w = start(player, env);
        QVERIFY(!w.isEmpty());
        const unsigned long wid = w.toULong();
        QTRY_COMPARE_WITH_TIMEOUT(xdotool({"getwindowname", w}), QStringLiteral("Видеоплеер"), 5000);
        // Play with nothing chosen does nothing: the area stays black over
        // the next ticks of the refresh.
        click(w, 38, 438);
        QElapsedTimer ticks;
        ticks.start();
        while (ticks.elapsed() < 1200) {
            QVERIFY(filledWith(grabWindow(wid).copy(0, 0, 698, 422), QColor(0, 0, 0)));
            QTest::qWait(50);
        }
        QCOMPARE(xdotool({"getwindowname", w}), QStringLiteral("Видеоплеер"));
        QCOMPARE(grabWindow(wid).width(), 698);

        click(w, 280, 438);
        typeIntoTheDialog(w, media(QStringLiteral("av.mp4")));
        click(w, 38, 438);
        QTRY_VERIFY_WITH_TIMEOUT(filledWith(grabWindow(wid).copy(0, 0, 698, 422), QColor(255, 0, 0)), 10000);
        xdotool({"windowactivate", "--sync", w});
        xdotool({"key", "alt+F4"});
        QVERIFY(player.waitForFinished(15000));
        QCOMPARE(player.exitCode(), 0);
        // What the libraries keep: Qt's file dialog its last folder and
        // history, libpulse the cookie it makes where there is none.
        const QStringList theirs{config.filePath(QStringLiteral("QtProject.conf")), config.filePath(QStringLiteral("pulse")),
                                 config.filePath(QStringLiteral("pulse/cookie"))};
        for (const QTemporaryDir *dir : {&home, &config, &data, &state}) {
            QDirIterator written(dir->path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                 QDirIterator::Subdirectories);
            while (written.hasNext()) {
                const QString path = written.next();
                QVERIFY2(theirs.contains(path), qPrintable(path));
            }
        }
    }

    // The first seek of a fresh start plays on at once, as every later one
    // does: a click on the bar or a drag, while playing or after Pause, with
    // a recorder running on the sink's monitor.
    void firstSeek_playsOnAtOnce_data()
    {
        QTest::addColumn<bool>("drag");
        QTest::addColumn<bool>("paused");
        QTest::newRow("click while playing") << false << false;
        QTest::newRow("click after Pause") << false << true;
        QTest::newRow("drag while playing") << true << false;
        QTest::newRow("drag after Pause") << true << true;
    }
    void firstSeek_playsOnAtOnce()
    {
        QFETCH(bool, drag);
        QFETCH(bool, paused);
        auto monitor = std::make_unique<SinkMonitor>();
        firstSeekPlaysOn(drag, paused, monitor);
    }

    // The same on a sound server started just now, as a new user's first
    // minute may meet it: PulseAudio's null sink as it loads by default
    // renders up to 2 s ahead while no stream is on it, and a recorder
    // started on its monitor 1 s before Play lowers its latency without
    // taking back what it had rendered.
    void firstSeek_playsOnAtOnce_onAFreshServer_data() { firstSeek_playsOnAtOnce_data(); }
    void firstSeek_playsOnAtOnce_onAFreshServer()
    {
        QFETCH(bool, drag);
        QFETCH(bool, paused);
        PrivateSoundServer server;
        QVERIFY(server.start());
        const ScopedEnv address("PULSE_SERVER", server.address());
        std::unique_ptr<SinkMonitor> monitor;
        firstSeekPlaysOn(drag, paused, monitor);
    }

    // The toolkit scales the window; the picture must fill the whole video
    // area all the same, in the window's own pixels, also after a resize.
    void picture_fillsTheVideoAreaAtAnyScale_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("file");
        // A subtitle track takes no room of the picture's.
        for (const char *file : {"av.mp4", "redsub.mkv"}) {
            for (const char *factor : {"1", "2", "1.25", "1.5"})
                QTest::newRow(qPrintable(QStringLiteral("%1, QT_SCALE_FACTOR=%2").arg(file, factor)))
                    << "QT_SCALE_FACTOR" << factor << QString::fromLatin1(factor).toDouble() << file;
            QTest::newRow(qPrintable(QStringLiteral("%1, QT_SCREEN_SCALE_FACTORS=2").arg(file)))
                << "QT_SCREEN_SCALE_FACTORS" << "2" << 2.0 << file;
        }
    }
    void picture_fillsTheVideoAreaAtAnyScale()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(double, scale);
        QFETCH(QString, file);
        QProcessEnvironment env;
        env.insert(variable, value);
        QProcess player;
        const QString w = start(player, env);
        QVERIFY(!w.isEmpty());
        const unsigned long wid = w.toULong();
        const auto at = [&](int x, int y) { click(w, qRound(x * scale), qRound(y * scale)); };
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(grabWindow(wid).width() - 698 * scale) <= 2, 15000); // shown, scaled
        at(280, 438);
        typeIntoTheDialog(w, media(file));
        at(38, 438);
        // Below the video area: the command bar, the progress bar and the
        // time strip, 68 of the window's pixels at scale 1; one pixel of
        // rounding either way.
        const auto videoAreaRed = [&] {
            const QImage shown = grabWindow(wid);
            return filledWith(shown.copy(0, 0, shown.width() - 1, shown.height() - qRound(68 * scale) - 1), QColor(255, 0, 0));
        };
        QTRY_VERIFY_WITH_TIMEOUT(videoAreaRed(), 10000);
        xdotool({"windowsize", w, "1500", "1300"});
        QTRY_COMPARE_WITH_TIMEOUT(grabWindow(wid).size(), QSize(1500, 1300), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(videoAreaRed(), 1500); // within the next tick
        player.terminate();
        QVERIFY(player.waitForFinished(15000));
    }
private:
    // Opens numbered.mp4 in the program, plays 1.5 s of it (and pauses it),
    // then clicks or drags on the bar: the picture is at the target within
    // 300 ms of the release and moves on, and the sound plays on. Without a
    // monitor given, one is started 1 s before Play, and the bar is clicked
    // 1.5 s after Play.
    void firstSeekPlaysOn(bool drag, bool paused, std::unique_ptr<SinkMonitor> &monitor)
    {
        QProcess player;
        const QString w = start(player);
        QVERIFY(!w.isEmpty());
        const unsigned long wid = w.toULong();
        click(w, 280, 438);
        typeIntoTheDialog(w, media(QStringLiteral("numbered.mp4")));
        const bool fresh = !monitor;
        if (fresh) {
            // Started as the sink begins a block it renders ahead, where it
            // does so: what it must then take back is the most it can be.
            waitUntil([] { return sinkLatencyMs() > 1500; }, 2500);
            monitor = std::make_unique<SinkMonitor>();
            QTest::qWait(1000); // the recorder's head start, not a wait for anything
        }
        QVERIFY(monitor->recording());
        const qint64 played = monotonicMs();
        click(w, 38, 438);
        const auto shown = [&] { return numberShown(grabWindow(wid).copy(0, 0, 698, 422)); };
        if (fresh) {
            // As a user who clicks 1.5 s after Play, whatever the picture did.
            QTRY_VERIFY_WITH_TIMEOUT(shown() >= 1, 10000);
            QTest::qWait(int(qMax<qint64>(0, played + 1500 - monotonicMs())));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(shown() >= 45, 10000);
        }
        constexpr int kBarY = 463, kTo = 500;
        if (paused)
            click(w, 120, 438); // Pause
        // From before the release is sent: the program may have played on
        // from the target by the time xdotool ends.
        qint64 released = 0;
        if (drag) {
            xdotool({"mousemove", "--window", w, "300", QString::number(kBarY), "mousedown", "1"});
            for (int x = 340; x <= kTo; x += 40)
                xdotool({"mousemove", "--window", w, QString::number(x), QString::number(kBarY)});
            released = monotonicMs();
            xdotool({"mouseup", "1"});
        } else {
            xdotool({"mousemove", "--window", w, QString::number(kTo), QString::number(kBarY)});
            released = monotonicMs();
            xdotool({"click", "1"});
        }
        // 10 s over the bar's 698 pixels, 30 pictures a second.
        const int target = kTo * 10 * 30 / 698;
        QList<std::pair<qint64, int>> seen;
        while (monotonicMs() < released + 1000) {
            const int n = shown();
            if (n >= 0 && (seen.isEmpty() || seen.last().second != n))
                seen.append({monotonicMs() - released, n});
            QTest::qWait(5);
        }
        QStringList trace;
        for (const auto &[at, n] : seen)
            trace << QStringLiteral("%1 ms: %2").arg(at).arg(n);
        const QByteArray told = trace.join(QStringLiteral(", ")).toLatin1();
        // At the target (or a few pictures on) within 300 ms, and moving on from it.
        const auto there = std::find_if(seen.cbegin(), seen.cend(),
                                        [&](const auto &s) { return s.second >= target - 3 && s.second <= target + 9; });
        QVERIFY2(there != seen.cend() && there->first < 300, told.constData());
        QVERIFY2(seen.last().second > there->second + 3, told.constData());
        for (auto it = there; it + 1 != seen.cend(); ++it)
            QVERIFY2((it + 1)->first - it->first < 250, told.constData());
        monitor->poll();
        QVERIFY2(monitor->heardShare(released + 300, released + 1000) > 0.9,
                 qPrintable(QStringLiteral("heard %1").arg(monitor->heardShare(released + 300, released + 1000))));
        player.terminate();
        QVERIFY(player.waitForFinished(15000));
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
