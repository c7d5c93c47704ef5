// The output volume on a real PulseAudio server, read back from the server.
#include "media/TMediaPlayer.h"
#include "support.h"
#include "volume/volume.h"
#include "waveout/waveout.h"

#include <QLocalServer>
#include <QtTest>

class TestVolume : public QObject
{
    Q_OBJECT
    std::unique_ptr<TMediaPlayer> player;

    QList<SinkInput> ours() { return sinkInputsOf(QCoreApplication::applicationPid()); }
    static bool near(double a, double b) { return qAbs(a - b) < 0.002; }

private slots:
    void init()
    {
        // Real media through the player gives this process its stream.
        player = std::make_unique<TMediaPlayer>();
        player->SetFileName(media(QStringLiteral("av.mp4")));
        player->Open();
        player->Play();
        QTRY_VERIFY_WITH_TIMEOUT(!ours().isEmpty(), 10000);
        QVERIFY(player->hasSound());
    }
    void cleanup() { player.reset(); }

    void level_reachesBothChannels_data()
    {
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::newRow("slider at 50") << int(VolumeLevel(50)) << int(VolumeLevel(50));
        QTest::newRow("silence") << 0 << 0;
        QTest::newRow("full") << 65535 << 65535;
        QTest::newRow("left only") << 65535 << 0;
        QTest::newRow("right louder") << 16384 << 58981;
        QTest::newRow("only the low 16 bits") << 0x10000 + 6554 << 0x30000 + 6554;
    }
    void level_reachesBothChannels()
    {
        QFETCH(int, left);
        QFETCH(int, right);
        SetWaveOutVolume(left, right);
        // The stream's own connection may take a moment to pass it on.
        const auto reached = [&] {
            const QList<SinkInput> streams = ours();
            return streams.size() == 1 && near(streams.first().linear[0], (left & 0xFFFF) / 65535.0)
                   && near(streams.first().linear[1], (right & 0xFFFF) / 65535.0);
        };
        QTRY_VERIFY_WITH_TIMEOUT(reached(), 5000);
        QCOMPARE(ours().first().channels, (QStringList{"front-left", "front-right"}));
        QCOMPARE(player->Mode(), mpPlaying); // silence neither pauses nor stops
    }

    // Alike, the level goes through our stream's own connection; apart,
    // the call sets the streams it finds on the server, ours alone.
    void otherClients_keepTheirVolume_data()
    {
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::newRow("channels alike") << 6554 << 6554;
        QTest::newRow("channels differ") << 6554 << 45875;
    }
    void otherClients_keepTheirVolume()
    {
        QFETCH(int, left);
        QFETCH(int, right);
        QProcess other;
        other.start(QStringLiteral("gst-launch-1.0"),
                    {QStringLiteral("-q"), QStringLiteral("audiotestsrc"), QStringLiteral("is-live=true"),
                     QStringLiteral("!"), QStringLiteral("pulsesink")});
        QVERIFY(other.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!sinkInputsOf(other.processId()).isEmpty(), 10000);
        const QList<double> before = sinkInputsOf(other.processId()).first().linear;
        SetWaveOutVolume(left, right);
        QTRY_VERIFY_WITH_TIMEOUT(near(ours().first().linear[0], left / 65535.0) && near(ours().first().linear[1], right / 65535.0),
                                 5000);
        QCOMPARE(sinkInputsOf(other.processId()).first().linear, before);
        other.kill();
        other.waitForFinished();
    }

    // Another client turns our stream up; the next ticks set the slider's
    // level on it again, though the level itself did not change.
    void changedElsewhere_levelSetAgain()
    {
        const int level = VolumeLevel(30);
        const auto at = [&](double linear) {
            const QList<SinkInput> s = ours();
            return s.size() == 1 && near(s[0].linear[0], linear) && near(s[0].linear[1], linear);
        };
        QTRY_VERIFY_WITH_TIMEOUT((SetWaveOutVolume(level, level), at(level / 65535.0)), 5000);
        QCOMPARE(QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-sink-input-volume"),
                                                             QString::number(ours().first().index),
                                                             QStringLiteral("100%")}),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(at(1.0), 5000);
        // Each try is one tick.
        QTRY_VERIFY_WITH_TIMEOUT((SetWaveOutVolume(level, level), at(level / 65535.0)), 5000);
    }

    // A level alike on both channels goes through the stream's own
    // connection; channels that differ need a connection of the call's own.
    // The stream that bridges one open and the next is this process's on
    // the server while it lives, and gone after; without a server it costs
    // only its bounded wait.
    void bridge_holdsAStreamWhileItLives()
    {
        const int before = ours().size();
        {
            const waveout::StreamBridge bridge;
            QCOMPARE(ours().size(), before + 1);
        }
        QTRY_COMPARE(ours().size(), before);
        const ScopedEnv nowhere("PULSE_SERVER", "unix:/nonexistent/native");
        QElapsedTimer t;
        t.start();
        { const waveout::StreamBridge bridge; }
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    }

    void unreachableServer_returnsPromptly_data()
    {
        QTest::addColumn<bool>("hung");
        QTest::addColumn<int>("right");
        QTest::newRow("no server, channels differ") << false << 1;
        QTest::newRow("server that never answers, channels differ") << true << 1;
        QTest::newRow("no server, channels alike") << false << 0;
    }
    void unreachableServer_returnsPromptly()
    {
        QFETCH(bool, hung);
        QFETCH(int, right);
        QTemporaryDir dir;
        QLocalServer silent;
        const QString socket = dir.filePath(QStringLiteral("native"));
        if (hung)
            QVERIFY(silent.listen(socket));
        qint64 took = 0;
        {
            const ScopedEnv toSocket("PULSE_SERVER", "unix:" + QFile::encodeName(socket));
            QElapsedTimer t;
            t.start();
            SetWaveOutVolume(0, right);
            took = t.elapsed();
        }
        // Its bound, and a wake-up late on a loaded machine.
        QVERIFY2(took < 250 + 30, qPrintable(QString::number(took)));
        if (right == 0) {
            QTRY_VERIFY_WITH_TIMEOUT(near(ours().first().linear[0], 0), 5000);
            return;
        }
        // Nothing was set; the next call reaches the server again.
        QVERIFY(!near(ours().first().linear[0], 0));
        SetWaveOutVolume(0, right);
        QVERIFY(near(ours().first().linear[0], 0));
    }
};

QTEST_MAIN(TestVolume)
#include "tst_volume.moc"
