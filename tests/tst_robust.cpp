// Hostile files, hostile paths and faults around the player, through the
// real window: each case plays or shows one box, and the player goes on.
#include "app/TForm2.h"
#include "app/widgets.h"
#include "media/TMediaPlayer.h"
#include "support.h"
#include "volume/volume.h"
#include "windowdriver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <bit>
#include <climits>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

QByteArray checksum(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A WebM with its segment duration (element 0x4489, an 8-byte float in
// milliseconds) set to `ms`.
QByteArray withDuration(QByteArray webm, double ms)
{
    const qsizetype pos = webm.indexOf(QByteArray::fromHex("448988"));
    if (pos < 0)
        return {};
    const quint64 bits = qToBigEndian(std::bit_cast<quint64>(ms));
    return webm.replace(pos + 3, 8, QByteArray(reinterpret_cast<const char *>(&bits), 8));
}

// Root reads any file through two capabilities; this thread (which opens the
// files) sets them aside for a while, to meet a file as a user does.
class WithoutReadOverride
{
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[_LINUX_CAPABILITY_U32S_3]{};
    bool m_dropped = false;

public:
    WithoutReadOverride()
    {
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
        std::copy(std::begin(m_saved), std::end(m_saved), lowered);
        lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH);
        m_dropped = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~WithoutReadOverride()
    {
        if (m_dropped)
            syscall(SYS_capset, &m_header, m_saved);
    }
};

qint64 residentKiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return f.readAll().split(' ').value(1).toLongLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

int openFds()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// GStreamer knows at once when a file cannot be played: so must the user.
const std::chrono::milliseconds kPromptFailure(scaledMs(1000));

} // namespace

class TestRobust : public QObject, WindowFixture
{
    Q_OBJECT
    QTemporaryDir dir;
    QTemporaryDir traceDir;
    BoxSeen boxes;
    int shown = 0; // windows on the screen with only the player's open
    QMap<QString, QByteArray> sums;

    QString at(const QString &name) const { return dir.filePath(name); }
    TMediaPlayer &player() { return *form->MediaPlayer1; }
    void play() { QTest::mouseClick(form->BitBtn1, Qt::LeftButton); }

    // Plays `path` (chosen in the dialog, or set as typed when `typed`):
    // the outcome is one box, or playback that moves.
    void playOrOneBox(const QString &path, bool mustFail, bool typed = false)
    {
        // Counted by the file open as each shows: one the last file's tick
        // shows meanwhile is not this file's.
        const int before = boxes.byFile.value(path);
        const auto ofFile = [&] { return boxes.byFile.value(path) - before; };
        if (typed) {
            CurrentFile = path;
        } else {
            QVERIFY(ui->choose(path));
            QCOMPARE(form->windowTitle(), path);
        }
        const auto clicked = std::chrono::steady_clock::now();
        play();
        QVERIFY2(waitUntil([&] { return ofFile() > 0 || player().Position() > 150 || (player().Mode() == mpStopped && player().isOpen()); }, 15000),
                 qPrintable(path));
        if (mustFail && ofFile() > 0) {
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(boxes.lastShown - clicked);
            QVERIFY2(took < kPromptFailure, qPrintable(QStringLiteral("%1: the box after %2 ms").arg(path).arg(took.count())));
        }
        // A second box would come from a tick: one runs whole after the outcome.
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QTRY_VERIFY2_WITH_TIMEOUT(ticks.count() >= 1, qPrintable(path), 5000);
        QVERIFY2(ofFile() <= 1, qPrintable(path));
        if (mustFail)
            QVERIFY2(ofFile() == 1, qPrintable(path));
        if (ofFile() > 0)
            QVERIFY(!boxes.text.isEmpty());
        // No window stays behind: no box, no dialog, no video window of its own.
        QTRY_COMPARE_WITH_TIMEOUT(mappedRootChildren(), shown, 5000);
    }
    void goodFilePlays()
    {
        const int before = boxes.count;
        QVERIFY(ui->choose(media(QStringLiteral("short.mp4"))));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 200, 10000);
        QCOMPARE(boxes.count, before);
    }

private slots:
    void initTestCase()
    {
        // Every case below runs under GStreamer's leak tracer; the last test
        // releases GStreamer and reads what it found alive.
        for (const auto &[name, value] : leakTracerEnvironment(traceDir.filePath(QStringLiteral("trace.log"))))
            qputenv(name.constData(), value);
        const QByteArray av = fileContents(media(QStringLiteral("av.mp4")));
        const QByteArray indexed = fileContents(media(QStringLiteral("indexed.mp4")));
        const QByteArray webm = fileContents(media(QStringLiteral("video.webm")));
        QRandomGenerator rng(20261222);
        const auto noise = [&](int n) {
            QByteArray b(n, Qt::Uninitialized);
            for (char &c : b)
                c = char(rng.bounded(256));
            return b;
        };
        write(at("empty.mp4"), {});
        write(at("random.mp4"), noise(200000));
        write(at("random.mkv"), noise(200000));
        write(at("random.mp3"), noise(200000));
        write(at("text.avi"), "RIFF? No: plain text.\n");
        write(at("cut-no-index.mp4"), av.left(av.size() * 2 / 5));
        write(at("cut-with-index.mp4"), indexed.left(indexed.size() / 2));
        write(at("cut.webm"), webm.left(webm.size() * 3 / 5));
        // Seeded bit flips of good clips.
        for (int i = 0; i < 200; ++i) {
            QByteArray b = i % 2 ? webm : av;
            for (int k = 0; k < 12; ++k)
                b[int(rng.bounded(b.size()))] ^= char(1 << rng.bounded(8));
            write(at(QStringLiteral("flip-%1.%2").arg(i).arg(i % 2 ? "webm" : "mp4")), b);
        }
        // WebMs whose header claims a duration their two seconds of frames do
        // not have; the last one more than GStreamer's nanoseconds hold.
        QVERIFY(!withDuration(webm, 2000).isEmpty());
        for (double ms : {2147483648.0, 3e9, 4294968796.0, 1e300})
            write(at(QStringLiteral("claims %1 ms.webm").arg(ms, 0, 'g', 12)), withDuration(webm, ms));
        QVERIFY(mkfifo(QFile::encodeName(at("fifo.mp4")).constData(), 0600) == 0);
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.mp4")));
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
            if (name != QLatin1String("fifo.mp4"))
                sums.insert(name, checksum(at(name)));
    }

    void init()
    {
        boxes = BoxSeen();
        open();
        if (QTest::currentTestFailed())
            return;
        ui->watchBoxes(boxes);
        shown = mappedRootChildren();
    }
    void cleanup() { close(); }

    void hostileFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("mustFail");
        QTest::addColumn<bool>("typed"); // the dialog opens a folder instead of returning it
        for (const char *name : {"empty.mp4", "random.mp4", "random.mkv", "random.mp3", "text.avi", "fifo.mp4", "cut-no-index.mp4"})
            QTest::newRow(name) << at(name) << true << false;
        for (const char *name : {"cut-with-index.mp4", "cut.webm", "claims 1e+300 ms.webm"})
            QTest::newRow(name) << at(name) << false << false;
        QTest::newRow("character device") << "/dev/zero" << true << false;
        QTest::newRow("subtitles only") << media(QStringLiteral("subtitles-only.mkv")) << true << false;
        QTest::newRow("colour codes of no standard") << media(QStringLiteral("odd-colours.mkv")) << false << false;
        QTest::newRow("missing") << at("not there.mp4") << true << false;
        QTest::newRow("folder") << at("folder.mp4") << true << true;
    }
    void hostileFiles()
    {
        QFETCH(QString, path);
        QFETCH(bool, mustFail);
        QFETCH(bool, typed);
        QElapsedTimer t;
        t.start();
        playOrOneBox(path, mustFail, typed);
        QVERIFY2(t.elapsed() < 12000, qPrintable(QString::number(t.elapsed())));
        goodFilePlays();
    }

    // decodebin drops a demuxer's error that comes while it is still trying
    // the demuxer, and an MP4 cut before its index fails just then now and
    // again (about one open in twenty-five on the machine this was found
    // on, after other files had played): it must fail at once all the same.
    void cutBeforeItsIndex_failsAtOnce_afterOtherFiles()
    {
        TMediaPlayer &p = player();
        CurrentFile = at("cut-no-index.mp4");
        const int opens = scaledMs(1) == 1 ? 100 : 50; // fewer where the build is slower
        for (int i = 0; i < opens; ++i) {
            p.SetFileName(media(QLatin1String(i % 2 ? "theora.ogg" : "audio.ogg")));
            p.Open();
            p.Play();
            QTRY_VERIFY_WITH_TIMEOUT(p.Position() > 100, 10000);
            p.Stop();
            const int before = boxes.count;
            const auto clicked = std::chrono::steady_clock::now();
            play();
            QTRY_COMPARE_WITH_TIMEOUT(boxes.count, before + 1, 15000);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(boxes.lastShown - clicked);
            QVERIFY2(took < kPromptFailure, qPrintable(QStringLiteral("open %1: the box after %2 ms").arg(i).arg(took.count())));
        }
        goodFilePlays();
    }

    void unreadableFile()
    {
        const QString path = at("locked.mp4");
        QVERIFY(QFile::copy(media(QStringLiteral("short.mp4")), path));
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        const WithoutReadOverride asUser;
        if (QFile probe(path); probe.open(QIODevice::ReadOnly))
            QSKIP("this process reads files without read permission");
        playOrOneBox(path, true);
        QCOMPARE(boxes.text, QString::fromLocal8Bit(strerror(EACCES)) + QLatin1Char('.'));
        goodFilePlays();
    }

    void bitFlippedCopies()
    {
        for (int i = 0; i < 200; ++i) {
            playOrOneBox(at(QStringLiteral("flip-%1.%2").arg(i).arg(i % 2 ? "webm" : "mp4")), false);
            if (QTest::currentTestFailed())
                return;
        }
        goodFilePlays();
        // However late a box came, it was its own file's.
        for (auto it = boxes.byFile.cbegin(); it != boxes.byFile.cend(); ++it)
            QVERIFY2(it.value() <= 1, qPrintable(it.key()));
    }

    void hostilePaths_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("typed");
        for (const HostileName &h : hostileNames())
            QTest::newRow(h.label) << h.name << h.typed;
    }
    void hostilePaths()
    {
        QFETCH(QString, name);
        QFETCH(bool, typed);
        const QString path = at(name);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile::remove(path);
        QVERIFY(QFile::copy(media(QStringLiteral("short.mp4")), path));
        playOrOneBox(path, false, typed);
        QCOMPARE(boxes.count, 0);
        QCOMPARE(player().FileName(), path);
        QVERIFY(qAbs(player().Length() - 1000) < 150);
        QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
    }

    // The length reads modulo 2^32 ms, as the player's 32-bit time does.
    void durationOf2To31MsOrMore_data()
    {
        QTest::addColumn<double>("claimedMs");
        QTest::addColumn<int>("length"); // what Length reads
        QTest::addColumn<int>("barMax"); // what the tick leaves on the bar
        QTest::newRow("2^31 ms") << 2147483648.0 << INT_MIN << 100;
        QTest::newRow("3e9 ms") << 3e9 << int(qint64(3e9) - (qint64(1) << 32)) << 100;
        QTest::newRow("2^32 + 1500 ms") << 4294968796.0 << 1500 << 1500;
    }
    void durationOf2To31MsOrMore()
    {
        QFETCH(double, claimedMs);
        QFETCH(int, length);
        QFETCH(int, barMax);
        QVERIFY(ui->choose(at(QStringLiteral("claims %1 ms.webm").arg(claimedMs, 0, 'g', 12))));
        play();
        // Past two ticks, and still no box.
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 1200, 10000);
        QCOMPARE(boxes.count, 0);
        QVERIFY(filledWith(grabWidget(form->Panel1), QColor(255, 255, 0)));
        QCOMPARE(player().Length(), length);
        QCOMPARE(form->ProgressBar1->Max(), barMax);
        QTRY_COMPARE_WITH_TIMEOUT(player().Mode(), mpStopped, 10000); // the frames end
        QCOMPARE(boxes.count, 0);
        goodFilePlays();
    }

    void deletedAfterOpenBeforePlay()
    {
        const QString path = at("soon gone.mp4");
        QVERIFY(QFile::copy(media(QStringLiteral("short.mp4")), path));
        QVERIFY(ui->choose(path));
        QVERIFY(QFile::remove(path));
        play();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.count, 1, 5000);
        QCOMPARE(boxes.text, QString::fromLocal8Bit(strerror(ENOENT)) + QLatin1Char('.'));
        goodFilePlays();
    }

    void replacedWhilePlaying()
    {
        const QString path = at("replaced.mp4");
        QVERIFY(QFile::copy(media(QStringLiteral("av.mp4")), path));
        QVERIFY(ui->choose(path));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 300, 10000);
        const QString next = at("replacement.tmp");
        QVERIFY(QFile::copy(media(QStringLiteral("other.mp4")), next));
        QVERIFY(::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()) == 0);
        const int now = player().Position();
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > now + 500, 10000); // the open file plays on
        QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
        play(); // reopens: now the replacement, four seconds long
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(player().Length() - 4000) < 150, 5000);
        QCOMPARE(boxes.count, 0);
    }

    void noSoundServerAtStart_thenOne()
    {
        auto noServer = std::make_unique<ScopedEnv>("PULSE_SERVER", "unix:/nonexistent/native");
        QVERIFY(ui->choose(media(QStringLiteral("av.mp4"))));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 500, 10000);
        QVERIFY(!player().hasSound());
        QCOMPARE(boxes.count, 0);
        // The server is there from now on: the next open has sound, and the
        // slider reaches it from the next tick.
        noServer.reset();
        form->TrackBar1->setValue(30);
        QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
        play();
        QVERIFY(player().hasSound());
        QTRY_VERIFY_WITH_TIMEOUT(sinkInputsOf(QCoreApplication::applicationPid()).size() == 1
                                     && qAbs(sinkInputsOf(QCoreApplication::applicationPid())[0].linear[0] - 19660 / 65535.0) < 0.002,
                                 3000);
    }

    void soundServerKilledWhilePlaying()
    {
        PrivateSoundServer server;
        QVERIFY(server.start());
        auto toServer = std::make_unique<ScopedEnv>("PULSE_SERVER", server.address()); // for the ticks' volume calls too
        QVERIFY(ui->choose(media(QStringLiteral("av.mp4"))));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 300, 10000);
        QVERIFY(player().hasSound());
        server.kill();
        // The ticks go on, and the picture with them.
        const QString elapsed = form->Label1->text();
        QTRY_VERIFY_WITH_TIMEOUT(form->Label1->text() != elapsed, 5000);
        QCOMPARE(player().Mode(), mpPlaying);
        QVERIFY(filledWith(grabWidget(form->Panel1), QColor(255, 0, 0)));
        // A volume call to the dead server returns within its bound.
        QElapsedTimer t;
        t.start();
        SetWaveOutVolume(0x8000, 0x8000);
        QVERIFY2(t.elapsed() <= 250, qPrintable(QString::number(t.elapsed())));
        toServer.reset();
        QCOMPARE(boxes.count, 0);
        goodFilePlays();
    }

    void manyCycles_memoryAndDescriptorsStayFlat()
    {
        const int cycles = qEnvironmentVariableIsSet("VP_CYCLES") ? qEnvironmentVariableIntValue("VP_CYCLES") : 1000;
        // A subtitled file among them: its cues, its track and the drawing
        // of its text are made and let go at each open.
        const QStringList files{media(QStringLiteral("av.mp4")), media(QStringLiteral("video.webm")),
                                media(QStringLiteral("audio.ogg")), media(QStringLiteral("other.mp4")),
                                media(QStringLiteral("redsub.mkv"))};
        QVERIFY(cycles % files.size() == 0);
        TMediaPlayer &p = player();
        QRandomGenerator rng(7);
        const auto cycle = [&](int i) {
            p.SetFileName(files[i % files.size()]);
            p.Open();
            p.SetDisplayRect({0, 0, form->Panel1->width(), form->Panel1->height()});
            p.Play();
            p.SetPosition(int(rng.bounded(quint32(qMax(1, p.Length())))));
            p.Play();
            p.PauseOnly();
            p.Stop();
            QCoreApplication::processEvents();
        };
        // Both measures after the same file, which holds its own descriptors
        // (sound server, X connection) while it is open.
        const int warmup = int(qMin(48, cycles / 4)) / int(files.size()) * int(files.size());
        for (int i = 0; i < warmup; ++i)
            cycle(i);
        const qint64 rss = residentKiB();
        const int fds = openFds();
        for (int i = warmup; i < cycles; ++i)
            cycle(i);
        const qint64 grown = residentKiB() - rss;
        qInfo("%d cycles: resident memory grew by %lld KiB after warm-up; descriptors %d -> %d", cycles, grown, fds, openFds());
#ifndef __SANITIZE_ADDRESS__
        // AddressSanitizer holds freed memory back on purpose: no bound there.
        QVERIFY2(grown < 16 * 1024, qPrintable(QString::number(grown)));
#endif
        // No growth (fewer is fine: the warm-up may still hold an earlier
        // test's descriptors); the last pipeline's threads may take a moment to go.
        QTRY_VERIFY_WITH_TIMEOUT(openFds() - fds <= 2, 10000);
    }

    void filesAreNeverWritten()
    {
        for (auto it = sums.cbegin(); it != sums.cend(); ++it)
            QCOMPARE(checksum(at(it.key())), it.value());
    }

    // Runs last: once GStreamer is released no player can open again.
    void noGStreamerObjectOutlivesThePlayers()
    {
        cleanup();
        shutDownMedia();
        const std::optional<QByteArrayList> alive = gstObjectsAlive(traceDir.filePath(QStringLiteral("trace.log")));
        QVERIFY2(alive, "GStreamer was not released");
        QVERIFY2(alive->isEmpty(), alive->join('\n').left(4000).constData());
    }
};

QTEST_MAIN(TestRobust)
#include "tst_robust.moc"
