// The playback logic over a scripted player, and the arithmetic it and the
// media rest on: no display, no sound server.
#include "app/errordisplay.h"
#include "hdrreference.h"
#include "media/elements/lateness.h"
#include "media/elements/scaler.h"
#include "media/elements/threads.h"
#include "media/gsthandles.h"
#include "media/output/aheadroom.h"
#include "media/subtitles/markup.h"
#include "playback/playback.h"
#include "playback/timetext.h"
#include "volume/volume.h"

#include <QtTest>

#include <array>
#include <cmath>
#include <random>
#include <sched.h>

namespace {

// Records every operation; answers Mode from a script.
class FakePlayer : public MediaPlayer
{
public:
    // Tests compare this list whole, so the order of the calls and repeated queries count as much
    // as which calls were made. FileName() leaves no entry: an empty list still allows that the
    // logic asked for the name.
    QStringList calls;
    // Tests set this directly to put the player into a situation without going through Open or
    // Play, which would add entries to calls.
    TMPModes mode = mpNotReady;
    // Kept apart from mode, so that a test can have a file name set and yet no open device, as
    // after a failed Open. need() reads this flag and not the mode.
    bool open = false;
    int length = 0, position = 0;
    QString fileName;

    QString FileName() const override { return fileName; }
    void SetFileName(const QString &n) override { calls << QStringLiteral("SetFileName ") + n; fileName = n; }
    void Open() override { calls << QStringLiteral("Open"); open = true; mode = mpStopped; }
    // need() comes before the entry is written, so a refused operation throws and leaves no trace
    // in calls. PauseOnly, Stop, Length and SetPosition keep the same order.
    void Play() override { need(); calls << QStringLiteral("Play"); mode = mpPlaying; }
    void PauseOnly() override { need(); calls << QStringLiteral("PauseOnly"); mode = mpPaused; }
    void Stop() override { need(); calls << QStringLiteral("Stop"); mode = mpStopped; }
    TMPModes Mode() override { calls << QStringLiteral("Mode"); return mode; }
    void SetDisplay(VideoDisplay *) override { calls << QStringLiteral("SetDisplay"); }
    void SetDisplayRect(const TRect &r) override
    {
        calls << QStringLiteral("SetDisplayRect %1 %2 %3 %4").arg(r.Left).arg(r.Top).arg(r.Right).arg(r.Bottom);
    }
    void SetTimeFormat(TMPTimeFormats) override { calls << QStringLiteral("SetTimeFormat"); }
    int Length() override { need(); calls << QStringLiteral("Length"); return length; }
    int Position() override { calls << QStringLiteral("Position"); return position; }
    // Moves the position and leaves the mode as it was; playback after a seek therefore shows up
    // as a separate Play entry.
    void SetPosition(int p) override { need(); calls << QStringLiteral("SetPosition %1").arg(p); position = p; }

private:
    // Stands for the device's refusal when nothing is open. Mode, Position, SetTimeFormat and the
    // two display calls do not ask it, so on a closed player a tick gets past SetTimeFormat and
    // throws at Length.
    void need() const
    {
        if (!open)
            throw EMCIDeviceError(QString::fromLatin1(kNoDeviceOpen));
    }
};

class FakeView : public PlaybackView
{
public:
    // Left empty, it is a dialog the user cancelled; set, it is the path the user picked.
    std::optional<QString> choice;
    QString caption = QStringLiteral("Видеоплеер");
    int max = 100, pos = 0, width = 698, volume = 50;
    // These first texts have dots while timeSeparator() answers a colon, so a text that a tick
    // wrote can be told from one it left alone.
    QString elapsed = QStringLiteral(" 00.00.00"), total = QStringLiteral("00.00.00 ");
    QList<QPair<int, int>> volumes; // what the tick gave the wave output
    int dialogs = 0;

    TRect panelClientRect() const override { return {0, 0, 698, 422}; }
    std::optional<QString> chooseFile() override { ++dialogs; return choice; }
    void setCaption(const QString &c) override { caption = c; }
    int barMaximum() const override { return max; }
    // A lower maximum pulls the position down with it, and a higher one leaves it where it was.
    // The maximum must not be negative, since qBound needs its lower limit to be no greater than
    // its upper one.
    void setBarMaximum(int m) override { max = m; pos = qBound(0, pos, max); }
    int barPosition() const override { return pos; }
    // Clamps to the present maximum, so the order of the two setters matters: with the first
    // maximum of 100, a position of 1999 set before the new length would end as 100.
    void setBarPosition(int p) override { pos = qBound(0, p, max); }
    int barWidth() const override { return width; }
    void setElapsedText(const QString &t) override { elapsed = t; }
    void setLengthText(const QString &t) override { total = t; }
    int volumePosition() const override { return volume; }
    QString timeSeparator() const override { return QStringLiteral(":"); }
};

// One tick, the wave output recorded in the view.
void tick(MediaPlayer &player, FakeView &view)
{
    // The third argument is the wave output: refresh calls it with the left and right levels, and
    // a tick that gives up early adds no pair to volumes.
    playback::refresh(player, view, [&](int l, int r) { view.volumes << qMakePair(l, r); });
}

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kPicture = 33333333; // 30 a second

// A frame of a 30 fps stream, numbered from 1, key or not.
lateness::Frame frameAt(std::uint32_t number, bool key = false)
{
    // The fields not set here keep the defaults of Frame, and tests that need lateness, spare time
    // or a pace fill them in afterwards. Frame 1 starts at 0 and frame 31 at 999,999,990 ns, since
    // the duration is a third cut to whole nanoseconds.
    lateness::Frame f;
    f.number = number;
    f.pts = std::int64_t(number - 1) * kPicture;
    f.duration = kPicture;
    f.key = key;
    return f;
}

lateness::Picture pictureAt(std::uint32_t number, std::int64_t lateMs, double paceMs)
{
    // A picture as it comes out of the decoder, already marked as hurried. A positive lateMs is
    // time behind, so 2000 means two seconds late; the pace is the time one picture takes to make.
    lateness::Picture p;
    p.number = number;
    p.pts = std::int64_t(number - 1) * kPicture;
    p.duration = kPicture;
    p.hurried = true;
    p.late = lateMs * kMs;
    p.pace = paceMs * kMs;
    return p;
}

QString actionName(lateness::Action a)
{
    // Names in place of numbers make a failed comparison readable. A value outside the enumeration
    // gives a null string, which equals none of the expected names.
    switch (a) {
    case lateness::Action::Decode: return QStringLiteral("decode");
    case lateness::Action::DecodeUnfiltered: return QStringLiteral("decode unfiltered");
    case lateness::Action::Skip: return QStringLiteral("skip");
    case lateness::Action::WaitForKeyframe: return QStringLiteral("wait for a keyframe");
    }
    return {};
}

} // namespace

// Each test builds its own player, view or policy, so tests depend on one another through the
// global CurrentFile alone, which init() clears. Most tests come in pairs, a _data function with
// the rows and a function of the same name that runs once for each row.
class TestLogic : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { gst_init(nullptr, nullptr); } // for caps
    void init() { CurrentFile.clear(); }

    void volumeLevel_data()
    {
        QTest::addColumn<int>("position");
        // The five halves follow no single rule: 6553.5 goes up to 6554 while 32767.5 goes down to
        // 32767. Rounding halves up would miss four of them and rounding to even would miss those
        // at 50 and 90, so they are listed one by one.
        QTest::addColumn<int>("level");
        // p × 65535 / 100 to the nearest, except where that ends in exactly a half.
        const QMap<int, int> halves{{10, 6554}, {30, 19660}, {50, 32767}, {70, 45874}, {90, 58981}};
        for (int p = 0; p <= 100; ++p) {
            // lround takes halves away from zero, which would be wrong for four of the listed
            // positions; the table is therefore looked up first.
            const int level = halves.contains(p) ? halves[p] : int(std::lround(p * 65535.0 / 100.0));
            QTest::addRow("%d", p) << p << level;
        }
    }
    void volumeLevel()
    {
        QFETCH(int, position);
        QFETCH(int, level);
        QCOMPARE(int(VolumeLevel(position)), level);
    }
    void volumeLevel_keepsLow16Bits()
    {
        // 101 × 655.35 = 66190.35 → 66190, whose low 16 bits are 654.
        QCOMPARE(int(VolumeLevel(101)), 654);
    }

    void timeText_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("text");
        const QString c = QStringLiteral(":");
        QTest::newRow("zero") << 0 << c << "00:00:00";
        QTest::newRow("fraction dropped") << 1999 << c << "00:00:01";
        QTest::newRow("59.999 s") << 59999 << c << "00:00:59";
        QTest::newRow("one hour") << 3600000 << c << "01:00:00";
        // 90,000,000 ms are 25 hours; the whole day falls away and one hour is left.
        QTest::newRow("25 h drops the day") << 90000000 << c << "01:00:00";
        // 2,147,483,647 ms are 596 h 31 min 23.647 s. Taking off 24 whole days, 576 h, leaves 20
        // h, and the fraction of a second is dropped.
        QTest::newRow("int32 max") << 2147483647 << c << "20:31:23";
        QTest::newRow("dot") << 3723000 << "." << "01.02.03";
        QTest::newRow("empty") << 3723000 << "" << "010203";
    }
    void timeText()
    {
        QFETCH(int, ms);
        QFETCH(QString, separator);
        QFETCH(QString, text);
        QCOMPARE(TimeText(ms, separator), text);
    }

    // The separator is the single character that follows the hours in a strftime format. No
    // character there is a valid answer and gives an empty separator, but two characters, or a
    // format in which no hours are spelled out, fall back to the colon.
    void separator_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("separator");
        QTest::newRow("colon") << "%H:%M:%S" << ":";
        QTest::newRow("dot") << "%H.%M.%S" << ".";
        QTest::newRow("none") << "%H%M%S" << "";
        QTest::newRow("two characters become colon") << "%Hab%M" << ":";
        QTest::newRow("12-hour clock") << "%I:%M:%S %p" << ":";
        QTest::newRow("alternative digits") << "%OH.%OM" << ".";
        QTest::newRow("%T") << "%T" << ":";
        QTest::newRow("no hours") << "%M-%S" << ":";
    }
    void separator()
    {
        QFETCH(QString, format);
        QFETCH(QString, separator);
        // The byte array that toLatin1() makes lives until the end of this statement, so the
        // pointer into it is good for the call and must not be kept.
        QCOMPARE(separatorFromTimeFormat(format.toLatin1().constData()), separator);
    }

    // The rows agree on one rule: a full stop is added when the last character's code is above
    // that of the full stop, 46. A closing parenthesis is 41, a space 32 and a comma 44, so they
    // stay; a slash is 47 and gets one. Empty text stays empty.
    void withFullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "No MCI device open" << "No MCI device open.";
        QTest::newRow("full stop") << "Done." << "Done.";
        QTest::newRow("closing parenthesis") << "missing (H.265)" << "missing (H.265)";
        QTest::newRow("space") << "text " << "text ";
        QTest::newRow("comma") << "a," << "a,";
        QTest::newRow("slash is above the full stop") << "a/" << "a/.";
        QTest::newRow("Cyrillic") << "Нет файла" << "Нет файла.";
        QTest::newRow("empty") << "" << "";
    }
    void withFullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        // The leading colons are needed: inside the class the plain name means this test method,
        // which hides the function under test.
        QCOMPARE(::withFullStop(message), shown);
    }

    void seekPosition_data()
    {
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("x");
        // Wider than int because the result is not held to the maximum: with a maximum near 2^31,
        // a click beyond the width gives a value that an int cannot hold.
        QTest::addColumn<qint64>("position");
        QTest::newRow("middle") << 698000 << 698 << 349 << qint64(349000);
        // 1 / 2 × 1 is 0.5 and becomes 0, while 1 / 2 × 3 is 1.5 and becomes 2: halves go to the
        // even neighbour, not upwards.
        QTest::newRow("half rounds down to even") << 1 << 2 << 1 << qint64(0);
        QTest::newRow("half rounds up to even") << 1 << 2 << 3 << qint64(2);
        QTest::newRow("left of the bar") << 698000 << 698 << -40 << qint64(-40000);
        // 6000 / 698 × 900 is 7736.4, beyond the maximum of 6000. The function leaves it so;
        // clamping is the work of the bar when the position is set.
        QTest::newRow("beyond the width") << 6000 << 698 << 900 << qint64(7736);
        QTest::newRow("range of 0") << 0 << 698 << 300 << qint64(0);
        QTest::newRow("before the first file") << 100 << 698 << 349 << qint64(50);
        QTest::newRow("scale rounded to double first") << 2147483647 << 3 << 3 << qint64(2147483647);
    }
    void seekPosition()
    {
        QFETCH(int, maximum);
        QFETCH(int, width);
        QFETCH(int, x);
        QFETCH(qint64, position);
        QCOMPARE(playback::seekPosition(maximum, width, x), position);
    }

    // The state table of the commands: what each button asks of the player
    // in each situation, every mode test a fresh query, in order.
    void commands_data()
    {
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("calls");
        // The first Mode asks whether the player is playing and the second whether it is paused,
        // as the shorter rows for those two states show. With both answered no, the file is handed
        // over and opened, and the picture's place is set before Play.
        const QStringList reopen{"Mode", "Mode", "SetFileName /m/b.mp4", "Open", "SetDisplayRect 0 0 698 422", "Play"};
        // Without a chosen file Play ends before it asks for the mode. Pause and Stop do not look
        // at the file, so in the next two rows they still make their queries.
        QTest::newRow("nothing chosen: Play") << false << int(mpNotReady) << "play" << QStringList{};
        QTest::newRow("nothing chosen: Pause") << false << int(mpNotReady) << "pause" << QStringList{"Mode"};
        QTest::newRow("nothing chosen: Stop") << false << int(mpNotReady) << "stop" << QStringList{"Mode", "Mode"};
        QTest::newRow("file chosen: Play opens") << true << int(mpNotReady) << "play" << reopen;
        QTest::newRow("playing: Play") << true << int(mpPlaying) << "play" << QStringList{"Mode"};
        QTest::newRow("playing: Pause") << true << int(mpPlaying) << "pause" << QStringList{"Mode", "PauseOnly"};
        // Stop tests for playing first and for paused second, so a playing file costs one query
        // and a paused one two. A player in neither state is not told to stop.
        QTest::newRow("playing: Stop") << true << int(mpPlaying) << "stop" << QStringList{"Mode", "Stop"};
        QTest::newRow("paused: Play resumes") << true << int(mpPaused) << "play" << QStringList{"Mode", "Mode", "Play"};
        QTest::newRow("paused: Pause") << true << int(mpPaused) << "pause" << QStringList{"Mode"};
        QTest::newRow("paused: Stop") << true << int(mpPaused) << "stop" << QStringList{"Mode", "Mode", "Stop"};
        QTest::newRow("stopped: Play reopens") << true << int(mpStopped) << "play" << reopen;
        QTest::newRow("stopped: Pause") << true << int(mpStopped) << "pause" << QStringList{"Mode"};
        QTest::newRow("stopped: Stop") << true << int(mpStopped) << "stop" << QStringList{"Mode", "Mode"};
        QTest::newRow("seeking counts as stopped") << true << int(mpSeeking) << "play" << reopen;
    }
    void commands()
    {
        QFETCH(bool, chosen);
        QFETCH(int, mode);
        QFETCH(QString, command);
        QFETCH(QStringList, calls);
        FakePlayer player;
        FakeView view;
        player.mode = TMPModes(mode);
        // Every mode but mpNotReady implies an open device; without this the fake would throw at
        // PauseOnly or Stop instead of recording it.
        player.open = mode != mpNotReady;
        if (chosen)
            CurrentFile = QStringLiteral("/m/b.mp4");
        if (command == QLatin1String("play"))
            playback::play(player, view);
        else if (command == QLatin1String("pause"))
            playback::pause(player);
        else
            playback::stop(player);
        QCOMPARE(player.calls, calls);
        // None of the commands puts up the file dialog, not even Play with nothing chosen.
        QCOMPARE(view.dialogs, 0);
    }

    void open_stopsThenAsks_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("playing, chosen") << int(mpPlaying) << true << QStringList{"Mode", "Stop"};
        // The player is stopped before the dialog comes up, so cancelling it does not bring the
        // playback back; a stopped player, as in the next row, gets no second Stop.
        QTest::newRow("paused, cancelled") << int(mpPaused) << false << QStringList{"Mode", "Mode", "Stop"};
        QTest::newRow("stopped, chosen") << int(mpStopped) << true << QStringList{"Mode", "Mode"};
    }
    void open_stopsThenAsks()
    {
        QFETCH(int, mode);
        QFETCH(bool, ok);
        QFETCH(QStringList, calls);
        FakePlayer player;
        player.open = true;
        player.mode = TMPModes(mode);
        FakeView view;
        CurrentFile = QStringLiteral("/m/a.mp4");
        // Caption and CurrentFile start out alike, so that after a cancelled dialog both can be
        // checked against the old path.
        view.caption = CurrentFile;
        if (ok)
            view.choice = QStringLiteral("/m/новый файл #1.mkv");
        playback::open(player, view);
        QCOMPARE(player.calls, calls);
        QCOMPARE(view.dialogs, 1);
        // The path has to arrive unchanged with its Cyrillic letters, space and number sign;
        // treated as a URL it would be cut or escaped at such characters.
        const QString expected = ok ? QStringLiteral("/m/новый файл #1.mkv") : QStringLiteral("/m/a.mp4");
        QCOMPARE(CurrentFile, expected);
        QCOMPARE(view.caption, expected);
        // The file is opened by the next Play, not here.
        QVERIFY(!player.calls.contains(QStringLiteral("Open")));
    }

    void play_stopsAtFailedOpen()
    {
        // Records the attempt and then fails it, leaving the device closed. It overrides Open
        // alone, so that the calls before it are recorded as usual.
        class Failing : public FakePlayer
        {
        public:
            void Open() override { calls << QStringLiteral("Open"); open = false; throw EMCIDeviceError(QStringLiteral("bad")); }
        } player;
        FakeView view;
        CurrentFile = QStringLiteral("/m/bad.mp4");
        // The error has to come out of play() to its caller. The list below then shows that the
        // display rectangle and Play, which follow a good Open, were not reached.
        QVERIFY_THROWS_EXCEPTION(EMCIDeviceError, playback::play(player, view));
        QCOMPARE(player.calls, (QStringList{"Mode", "Mode", "SetFileName /m/bad.mp4", "Open"}));
    }

    void refresh_followsItsSteps()
    {
        FakePlayer player;
        FakeView view;
        // Position 90 stands for level 58981, one of the listed halves, so the pair checked at the
        // end also shows that the tick goes through VolumeLevel.
        view.volume = 90;
        tick(player, view);
        QVERIFY(player.calls.isEmpty()); // no file handed to the player yet
        QVERIFY(view.volumes.isEmpty());

        player.SetFileName(QStringLiteral("/m/a.mp4"));
        player.Open();
        // SetFileName and Open above have left entries of their own; they are cleared so that the
        // list below holds the calls of one tick.
        player.calls.clear();
        player.length = 90000000;
        player.position = 1999;
        tick(player, view);
        // The time format has to be set before the first length or position is read, or their
        // numbers could be in another unit. Both are then asked for a second time after the
        // display rectangle, so a change of these queries in number or order fails here.
        QCOMPARE(player.calls, (QStringList{"SetTimeFormat", "Length", "Position", "SetDisplayRect 0 0 698 422",
                                            "Position", "Length"}));
        // The maximum must reach the bar before the position does: the view starts with a maximum
        // of 100 and would cut 1999 down to it.
        QCOMPARE(view.max, 90000000);
        QCOMPARE(view.pos, 1999);
        // The elapsed text has a space in front and the total one behind; both belong to the text
        // handed to the view. The length of 25 h shows as 01:00:00.
        QCOMPARE(view.elapsed, QStringLiteral(" 00:00:01"));
        QCOMPARE(view.total, QStringLiteral("01:00:00 "));
        QCOMPARE(view.volumes, (QList<QPair<int, int>>{{58981, 58981}}));
    }

    void refresh_skipsTickItCannotComplete_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("length");
        // The fake throws at Length because nothing is open. Nothing around tick() catches that,
        // so refresh has to keep the error to itself.
        QTest::newRow("failed open") << false << 1000;
        // As an int this is −2,147,483,648: a length of 2^31 ms or more arrives as a negative
        // number, and no bar can have that as its maximum.
        QTest::newRow("length of 2^31 ms or more") << true << int(0x80000000u);
    }
    void refresh_skipsTickItCannotComplete()
    {
        QFETCH(bool, open);
        QFETCH(int, length);
        FakePlayer player;
        FakeView view;
        player.fileName = QStringLiteral("/m/a.mp4");
        player.open = open;
        player.length = length;
        view.max = 5000;
        view.pos = 1200;
        tick(player, view);
        QCOMPARE(view.max, 5000);
        QCOMPARE(view.pos, 1200);
        QCOMPARE(view.elapsed, QStringLiteral(" 00.00.00"));
        // The volume is not set either: the whole tick is given up, not just the part that
        // concerns the bar.
        QVERIFY(view.volumes.isEmpty());
    }

    // What the decoder does with a frame: decoded while in time; hurried
    // when it would make pictures late after the sink's reports, on the
    // clock, or behind those in flight, and then left out only where no
    // other refers to it; after a wait for a keyframe, only such pictures
    // decoded without the loop filter, until in time at a pace with room
    // for the filter. Times in ms, -1: not known (not playing).
    void lateness_frameDecisions_data()
    {
        QTest::addColumn<bool>("filterSkips");
        QTest::addColumn<bool>("waited"); // the policy waited for a keyframe, and one came as frame 2
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("spareMs");
        QTest::addColumn<int>("lateMs");
        QTest::addColumn<int>("inFlight");
        QTest::addColumn<int>("paceMs");
        QTest::addColumn<bool>("unreferenced");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("hurried");
        QTest::newRow("in time") << true << false << 10 << 100 << -200 << 0 << 10 << true << "decode" << false;
        QTest::newRow("not playing, reported late before") << true << false << 10 << -1 << -1 << 0 << 500 << true
                                                           << "decode" << false;
        // The frame is late by the same numbers as the one in the next row, but others are built
        // on it; leaving it out would damage them too, so it is decoded and marked as hurried.
        QTest::newRow("reports leave too little, referred to") << true << false << 10 << 5 << -200 << 0 << 10 << false
                                                               << "decode" << true;
        QTest::newRow("reports leave too little, unreferenced") << true << false << 10 << 5 << -200 << 0 << 10 << true
                                                                << "skip" << true;
        QTest::newRow("late on the clock alone") << true << false << 10 << -1 << 50 << 0 << 10 << true << "skip" << true;
        QTest::newRow("in time behind none in flight") << true << false << 10 << 30 << -200 << 0 << 10 << true
                                                       << "decode" << false;
        // The spare time is 30 ms as in the row before. At 10 ms each, three pictures in flight
        // and this one need about 40 ms, so the same frame is now late.
        QTest::newRow("late behind three in flight") << true << false << 10 << 30 << -200 << 3 << 10 << true << "skip"
                                                     << true;
        QTest::newRow("after a wait, unreferenced") << true << true << 10 << 100 << -200 << 0 << 30 << true
                                                    << "decode unfiltered" << false;
        QTest::newRow("after a wait, referred to") << true << true << 10 << 100 << -200 << 0 << 30 << false << "decode"
                                                   << false;
        QTest::newRow("after a wait, late and unreferenced") << true << true << 10 << 5 << -200 << 0 << 30 << true
                                                             << "skip" << true;
        // Frame 40 is 38 frames past the keyframe, frame 10 just eight. At 20 ms of the 33.3 a
        // picture may take there is room for the filter again; at 30 ms, in the next row, there is
        // too little, although that is still faster than real time.
        QTest::newRow("after a wait, calm, pace leaves room") << true << true << 40 << 100 << -200 << 0 << 20 << true
                                                              << "decode" << false;
        QTest::newRow("after a wait, calm, no room for the filter") << true << true << 40 << 100 << -200 << 0 << 30
                                                                    << true << "decode unfiltered" << false;
        QTest::newRow("after a wait, no filter to leave out") << false << true << 10 << 100 << -200 << 0 << 30 << true
                                                              << "decode" << false;
    }
    void lateness_frameDecisions()
    {
        QFETCH(bool, filterSkips);
        QFETCH(bool, waited);
        QFETCH(int, number);
        QFETCH(int, spareMs);
        QFETCH(int, lateMs);
        QFETCH(int, inFlight);
        QFETCH(int, paceMs);
        QFETCH(bool, unreferenced);
        QFETCH(QString, action);
        QFETCH(bool, hurried);
        lateness::Policy policy(filterSkips);
        // Puts the policy through a whole wait: a picture far behind starts it, and the keyframe,
        // decoded as usual, ends it. What stays behind is the policy's memory of the wait, which
        // changes how it treats the frames after it.
        if (waited) {
            // Two seconds behind at a pace slower than real time.
            QVERIFY(policy.picture(pictureAt(1, 2000, 100)));
            QCOMPARE(actionName(policy.frame(frameAt(2, true)).action), QStringLiteral("decode"));
            QVERIFY(!policy.waiting());
        }
        lateness::Frame f = frameAt(std::uint32_t(number));
        // Set for known values alone; left unset, the field tells the policy that the spare time
        // is not known, which is different from a spare time of 0.
        if (spareMs >= 0)
            f.spare = spareMs * kMs;
        // Compared with −1 itself and not with the sign, because a negative lateness is a real
        // value: −200 is a picture 200 ms early. A row can therefore not use −1 ms as a lateness.
        if (lateMs != -1)
            f.late = lateMs * kMs;
        f.inFlight = inFlight;
        f.pace = paceMs * kMs;
        f.unreferenced = unreferenced;
        const lateness::Decision d = policy.frame(f);
        QCOMPARE(actionName(d.action), action);
        // Checked apart from the action, since hurrying shows in the action only where a frame may
        // be left out: a frame that others refer to gives "decode" with hurried true.
        QCOMPARE(d.hurried, hurried);
    }

    // Waiting for a keyframe, every frame up to one is left undecoded, and
    // what the decoder holds is dropped once, at the first of them.
    void lateness_waitsUpToTheKeyframe()
    {
        lateness::Policy policy(true);
        QVERIFY(!policy.restarting());
        QVERIFY(policy.picture(pictureAt(5, 2000, 100)));
        // True from the decision to wait until the next frame is asked about, whose answer clears
        // it; the second waiting frame must not make the decoder drop its pictures again.
        QVERIFY(policy.restarting());
        QCOMPARE(actionName(policy.frame(frameAt(6)).action), QStringLiteral("wait for a keyframe"));
        QVERIFY(!policy.restarting());
        QCOMPARE(actionName(policy.frame(frameAt(7)).action), QStringLiteral("wait for a keyframe"));
        QVERIFY(policy.waiting());
        QCOMPARE(actionName(policy.frame(frameAt(8, true)).action), QStringLiteral("decode"));
        QVERIFY(!policy.waiting());
        QVERIFY(!policy.restarting());
        policy.picture(pictureAt(9, 2000, 100));
        // A flush, as on a seek, ends the wait without a keyframe. Frame 10 is not one and is
        // decoded all the same, where frames 6 and 7 were left out.
        policy.flush();
        QVERIFY(!policy.waiting());
        QCOMPARE(actionName(policy.frame(frameAt(10)).action), QStringLiteral("decode"));
    }

    // A hurried picture far behind: the decoder catches up where its pace
    // gets it in time before the next keyframe, and waits for that one
    // otherwise, or when it has lost ground over eight pictures whatever
    // its pace says. Keyframes at 0 and every `keyEvery` pictures (0: one
    // at 0 only), the picture at `at`; `skipEvery`: of the hurried frames
    // before, every such one was left out.
    void lateness_catchUpOrWait_data()
    {
        QTest::addColumn<int>("keyEvery");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("lateMs");
        QTest::addColumn<int>("paceMs");
        QTest::addColumn<int>("skipEvery");
        QTest::addColumn<bool>("waits");
        // 1.5 s behind at 8 ms a picture: in time 2 s of the stream on.
        QTest::newRow("a stall, the keyframe 6.7 s ahead") << 250 << 300 << 1500 << 8 << 0 << false;
        // Keyframes are frames 1, 251 and 501, so from 470 the next is 31 pictures or about 1 s
        // ahead. At a gain of 25.3 ms a picture, 1500 ms take 59 pictures, so the keyframe comes
        // first and waiting is quicker. From 300 it is 201 pictures away.
        QTest::newRow("a stall, the keyframe 1 s ahead") << 250 << 470 << 1500 << 8 << 0 << true;
        // One keyframe gives no distance, so the next one cannot be foreseen, and a decoder that
        // gains ground goes on.
        QTest::newRow("a stall, one keyframe seen") << 0 << 90 << 1500 << 8 << 0 << false;
        QTest::newRow("a stall, keyframes 1 s apart") << 30 << 35 << 1500 << 8 << 0 << true;
        QTest::newRow("slower than real time") << 250 << 90 << 1500 << 40 << 0 << true;
        // With every other frame left out, 40 ms a decoded picture come to about 20 ms a picture
        // of the stream, which is faster than real time, so the decoder catches up after all.
        QTest::newRow("slower than real time, half left out") << 0 << 90 << 1500 << 40 << 2 << false;
        // 31 ms gain 2.3 ms a picture, so 1500 ms would take some 640 pictures, over 20 s. That is
        // too long to stay late, even with no next keyframe in sight.
        QTest::newRow("barely faster than real time") << 0 << 90 << 1500 << 31 << 0 << true;
        // The pace alone would never make up the delay, but 300 ms are not far enough behind to
        // give up pictures up to the next keyframe.
        QTest::newRow("not far behind, slower than real time") << 250 << 90 << 300 << 40 << 0 << false;
    }
    void lateness_catchUpOrWait()
    {
        QFETCH(int, keyEvery);
        QFETCH(int, at);
        QFETCH(int, lateMs);
        QFETCH(int, paceMs);
        QFETCH(int, skipEvery);
        QFETCH(bool, waits);
        lateness::Policy policy(true);
        for (int n = 1; n < at; ++n) {
            // Frame numbers start at 1, hence n − 1: with keyEvery 250 the keyframes are 1, 251
            // and so on. keyEvery is tested first because a remainder by 0 is undefined.
            lateness::Frame f = frameAt(std::uint32_t(n), n == 1 || (keyEvery && (n - 1) % keyEvery == 0));
            f.pace = paceMs * kMs;
            // Only the last 19 frames before the picture are late. For a picture at 90 with
            // skipEvery 2 these are 71 to 89, and the ten odd ones, which no other refers to, are
            // left out.
            if (skipEvery && n > at - 20) {
                f.late = 10 * kMs;
                f.unreferenced = n % skipEvery != 0;
            }
            // The answer is of no interest here; the calls give the policy its history of
            // keyframes, pace and skipped frames, from which picture() then judges.
            policy.frame(f);
        }
        QCOMPARE(policy.picture(pictureAt(std::uint32_t(at), lateMs, paceMs)), waits);
        QCOMPARE(policy.waiting(), waits);
    }

    void lateness_waitsWhenLosingGround()
    {
        lateness::Policy policy(true);
        for (std::uint32_t n = 1; n < 100; ++n)
            policy.frame(frameAt(n, n == 1));
        // Catching up by its pace, but 200 ms behind and then 250 eight pictures on.
        QVERIFY(!policy.picture(pictureAt(100, 200, 8)));
        // Four pictures on, 20 ms have been lost, but that is too short a stretch to judge by. At
        // 108, eight after the first, the loss is 50 ms and the wait begins.
        QVERIFY(!policy.picture(pictureAt(104, 220, 8)));
        QVERIFY(policy.picture(pictureAt(108, 250, 8)));
        // The same two delays in the other order: 250 ms shrink to 200 over eight pictures, so the
        // decoder is left to go on.
        lateness::Policy catching(true);
        QVERIFY(!catching.picture(pictureAt(100, 250, 8)));
        QVERIFY(!catching.picture(pictureAt(108, 200, 8)));
        QVERIFY(!catching.waiting());
    }

    // Keyframes at a steady distance tell where the next one comes.
    void lateness_nextKeyframe()
    {
        lateness::Policy policy;
        QVERIFY(!policy.toKeyframe(0));
        policy.frame(frameAt(1, true));
        // A distance takes two keyframes. An empty optional means that no keyframe can be
        // foreseen, not that it is 0 away.
        QVERIFY(!policy.toKeyframe(kPicture));
        for (std::uint32_t n = 2; n <= 61; ++n)
            policy.frame(frameAt(n, n == 61));
        // Keyframes at 0 and 60 pictures put the next at 120, and from 70 that is 50 away. From
        // 130 the place after it is 180, again 50 away.
        QCOMPARE(policy.toKeyframe(70 * kPicture), std::optional<std::int64_t>(50 * kPicture));
        // The one expected at 120 did not come: the next place after.
        QCOMPARE(policy.toKeyframe(130 * kPicture), std::optional<std::int64_t>(50 * kPicture));
        // After a flush the stream may go on from anywhere, so the distance learned before no
        // longer counts.
        policy.flush();
        QVERIFY(!policy.toKeyframe(70 * kPicture));
    }

    // The pace follows what pictures take, but a stall of the whole
    // process counts as four times the pace only.
    void lateness_pace_data()
    {
        // The first time is taken as it is, and each later one moves the pace by an eighth of the
        // difference: 10 and 18 give 10 + 8 / 8 = 11. The time is first cut to four times the
        // pace, so 1500 counts as 40 and gives 10 + 30 / 8 = 13.75.
        QTest::addColumn<QList<double>>("spentMs");
        QTest::addColumn<double>("paceMs");
        QTest::newRow("first") << QList<double>{12} << 12.0;
        QTest::newRow("steady") << QList<double>{10, 10, 10} << 10.0;
        QTest::newRow("slower") << QList<double>{10, 18} << 11.0;
        QTest::newRow("a stall of 1.5 s") << QList<double>{10, 1500} << 13.75;
        QTest::newRow("faster") << QList<double>{10, 2} << 9.0;
    }
    void lateness_pace()
    {
        QFETCH(QList<double>, spentMs);
        QFETCH(double, paceMs);
        lateness::Pace pace;
        for (double s : spentMs)
            pace.add(s * kMs);
        // QCOMPARE compares doubles with a small relative tolerance, so the divisions need not
        // come out to the last bit.
        QCOMPARE(pace.value() / kMs, paceMs);
    }

    void seek_needsFileAndLeftButton()
    {
        FakePlayer player;
        FakeView view;
        // 698,000 over the view's width of 698 makes one pixel worth 1000 ms, so the positions
        // below can be read off from x.
        view.max = 698000;
        playback::seek(player, view, true, 100);
        QVERIFY(player.calls.isEmpty());
        player.fileName = QStringLiteral("/m/a.mp4");
        player.open = true;
        playback::seek(player, view, false, 100);
        QVERIFY(player.calls.isEmpty());
        // The position is set first and Play follows, so a paused or stopped player runs on from
        // the new place.
        playback::seek(player, view, true, 349);
        QCOMPARE(player.calls, (QStringList{"SetPosition 349000", "Play"}));
        player.calls.clear();
        playback::seek(player, view, true, -30); // the bar clamps, and that value is sought
        QCOMPARE(player.calls, (QStringList{"SetPosition 0", "Play"}));
        player.calls.clear();
        // 5000 pixels would be 5,000,000 ms; the bar holds at its maximum, and the player is sent
        // to that value rather than to the raw one.
        playback::seek(player, view, true, 5000);
        QCOMPARE(player.calls, (QStringList{"SetPosition 698000", "Play"}));
    }

    // Grey and colour patches, in BT.709's gamut, carried in BT.2020 by PQ
    // for mastering displays of 1,000 and 4,000 cd/m² and by HLG: each
    // shown as the standards' light rolled off would be, within 3 levels.
    void toneMap_patchesAsTheStandardsHaveThem_data()
    {
        QTest::addColumn<bool>("hlg");
        QTest::addColumn<double>("peak");
        QTest::addColumn<double>("r");
        QTest::addColumn<double>("g");
        QTest::addColumn<double>("b");
        // Factors for the light of each component. The largest is 1 in every hue, so the brightest
        // component carries exactly the light in the row's name and the others a share of it.
        const struct { const char *name; double r, g, b; } hues[] = {
            {"grey", 1, 1, 1}, {"red", 1, 0, 0}, {"green", 0, 1, 0}, {"blue", 0, 0, 1},
            {"orange", 1, 0.5, 0}, {"skin", 1, 0.7, 0.55}, {"cyan", 0, 1, 1}};
        // A patch brighter than the peak is left out: 3000 cd/m² is tried with the peak of 4000
        // and not with those of 1000.
        for (const auto &[kind, hlg, peak] : {std::tuple("PQ 1000", false, 1000.0), std::tuple("PQ 4000", false, 4000.0),
                                             std::tuple("HLG", true, 1000.0)})
            for (double nits : {0.1, 2.0, 20.0, 100.0, 203.0, 500.0, 900.0, 3000.0})
                for (const auto &hue : hues)
                    if (nits <= peak)
                        QTest::addRow("%s, %s at %g cd/m²", kind, hue.name, nits)
                            << hlg << peak << hue.r * nits << hue.g * nits << hue.b * nits;
    }
    void toneMap_patchesAsTheStandardsHaveThem()
    {
        QFETCH(bool, hlg);
        QFETCH(double, peak);
        QFETCH(double, r);
        QFETCH(double, g);
        QFETCH(double, b);
        tonemap::Mapping mapping;
        QVERIFY(mapping.prepare(hdr::colorimetry(hlg ? GST_VIDEO_TRANSFER_ARIB_STD_B67 : GST_VIDEO_TRANSFER_SMPTE2084), peak));
        // The patch is rounded to ten-bit codes before it is used, and both the mapping and the
        // reference start from the rounded signal. The rounding is therefore no part of the
        // difference that is measured.
        const hdr::Rgb signal = hdr::tenBit(hlg ? hdr::hlgCarrying({r, g, b}) : hdr::pqCarrying({r, g, b}));
        const std::array<int, 3> got = hdr::mapped(mapping, signal);
        const std::array<double, 3> want = hdr::shown(hdr::lightOf(signal, hlg), peak);
        // A component under 0.5 % of the patch's brightest light in both
        // passes too: one step of the brightest one's 10-bit code moves it
        // more (1.1-1.3 % of that light, through the primaries' 0.59).
        const auto light = [](double level) { return std::pow(level / 255, 2.4); };
        // Taken from the reference and not from the result, so that a mapping which is wrong in
        // its brightest component cannot loosen its own limit.
        const double brightest = light(*std::max_element(want.begin(), want.end()));
        // The second way to pass needs both values to be dim. With the brightest component at
        // level 255, a two-hundredth of its light is about level 28, so below that a difference of
        // more than 3 levels still passes.
        for (int i = 0; i < 3; ++i)
            QVERIFY2(std::abs(got[i] - want[i]) <= 3 || std::max(light(got[i]), light(want[i])) < brightest / 200, qPrintable(QStringLiteral("%1,%2,%3 for %4,%5,%6").arg(got[0]).arg(got[1]).arg(got[2])
                                                                 .arg(want[0], 0, 'f', 1).arg(want[1], 0, 'f', 1).arg(want[2], 0, 'f', 1)));
    }

    // Every 10-bit code of a grey ramp, near black above all, where a
    // table linear in light has too few steps (HLG's codes 80, 96 and 128
    // showed as 0, 0 and 16 for 4, 8 and 16): within a level of the exact
    // curve, never falling, so that codes the curve tells apart stay apart.
    void toneMap_greyRampKeepsItsShadows_data()
    {
        QTest::addColumn<bool>("hlg");
        QTest::newRow("PQ") << false;
        QTest::newRow("HLG") << true;
    }
    void toneMap_greyRampKeepsItsShadows()
    {
        QFETCH(bool, hlg);
        tonemap::Mapping mapping;
        QVERIFY(mapping.prepare(hdr::colorimetry(hlg ? GST_VIDEO_TRANSFER_ARIB_STD_B67 : GST_VIDEO_TRANSFER_SMPTE2084), 1000));
        QStringList wrong;
        int last = 0;
        // Walks the ten-bit video range, black at 64 and white at 940, in single codes: 876 steps
        // between signal 0 and 1.
        for (int code = 64; code <= 940; ++code) {
            const double e = (code - 64) / 876.0;
            const double want = hdr::shown(hdr::lightOf({e, e, e}, hlg), 1000)[0];
            // The ramp is grey, so the middle component, green, stands for all three.
            const int got = hdr::mapped(mapping, {e, e, e})[1];
            if (std::abs(got - want) > 1 || got < last)
                wrong << QStringLiteral("%1: %2 for %3").arg(code).arg(got).arg(want, 0, 'f', 1);
            // Keeps the level just found, also when it was wrong, so that one drop is reported at
            // one code and not at each code after it.
            last = got;
        }
        // Lists the first eight codes at most; a broken curve would otherwise fill the report with
        // hundreds.
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 8).join(QStringLiteral("; "))));
    }

    // Reference white shows alike whatever peak the stream claims; a claim
    // outside what PQ can carry or under white is not believed.
    void toneMap_whiteWhateverThePeak_data()
    {
        QTest::addColumn<double>("peak");
        for (double peak : {1000.0, 4000.0, 10000.0})
            QTest::addRow("%g cd/m²", peak) << peak;
    }
    void toneMap_whiteWhateverThePeak()
    {
        QFETCH(double, peak);
        tonemap::Mapping mapping;
        QVERIFY(mapping.prepare(hdr::colorimetry(GST_VIDEO_TRANSFER_SMPTE2084), peak));
        const double white = hdr::pqSignal(hdr::kWhite);
        // The expected level is the same in all rows: the claimed peak may change how highlights
        // are rolled off, but not where white lands.
        QVERIFY(qAbs(hdr::mapped(mapping, {white, white, white})[1] - 191) <= 2);
        // Highlights are only compressed, never clipped short of the peak.
        const double below = hdr::pqSignal(peak * 0.8), top = hdr::pqSignal(peak);
        // Light at 80 % of the peak must still be darker than the peak itself. If the curve ran
        // into its end too soon, both would be 255.
        QVERIFY(hdr::mapped(mapping, {below, below, below})[1] < hdr::mapped(mapping, {top, top, top})[1]);
        QCOMPARE(hdr::mapped(mapping, {top, top, top})[1], 255);
    }

    void toneMap_peakFromWhatIsPlausible_data()
    {
        // The peak is the smaller of the two claims where both are plausible: 650 under a display
        // of 1000 gives 650, and 10,000 under the same display gives 1000. A claim under white or
        // above PQ's 10,000 cd/m² is passed over for the other one, and with none left the peak is
        // 1000.
        QTest::addColumn<int>("contentLight"); // 0: none
        QTest::addColumn<double>("mastering");  // cd/m²; 0: none
        QTest::addColumn<double>("peak");
        QTest::newRow("nothing said") << 0 << 0.0 << 1000.0;
        QTest::newRow("content light alone") << 4000 << 0.0 << 4000.0;
        QTest::newRow("mastering display alone") << 0 << 600.0 << 600.0;
        QTest::newRow("content under its display") << 650 << 1000.0 << 650.0;
        QTest::newRow("content over its display") << 10000 << 1000.0 << 1000.0;
        QTest::newRow("content under white") << 40 << 4000.0 << 4000.0;
        QTest::newRow("display beyond PQ") << 0 << 50000.0 << 1000.0;
        QTest::newRow("both implausible") << 1 << 0.01 << 1000.0;
    }
    void toneMap_peakFromWhatIsPlausible()
    {
        QFETCH(int, contentLight);
        QFETCH(double, mastering);
        QFETCH(double, peak);
        GstVideoContentLightLevel light{};
        light.max_content_light_level = guint16(contentLight);
        GstVideoMasteringDisplayInfo display{};
        // GStreamer keeps this luminance in units of 0.0001 cd/m². The largest row, 50,000,
        // becomes 500,000,000 and still fits 32 bits.
        display.max_display_mastering_luminance = guint32(std::lround(mastering * 10000));
        // A null pointer is how a stream without that information is passed on, so a 0 in the row
        // must not reach the function as a structure full of zeros.
        QCOMPARE(tonemap::peakOf(mastering > 0 ? &display : nullptr, contentLight > 0 ? &light : nullptr), peak);
    }

    void seek_failsWithoutMediaButKeepsBar()
    {
        FakePlayer player;
        FakeView view;
        player.fileName = QStringLiteral("/m/bad.mp4");
        view.max = 100;
        // The name is set but nothing is open, so the player refuses the new position. The bar was
        // moved before that, 349 of 698 pixels being half of 100, and it stays at 50 when the
        // error passes through.
        QVERIFY_THROWS_EXCEPTION(EMCIDeviceError, playback::seek(player, view, true, 349));
        QCOMPARE(view.pos, 50);
    }

    // A one-pixel checkerboard reduced to the area is flat grey: every
    // source pixel counts, none stands for its neighbours.
    // Each halved sample is the rounded mean of its 2 × 2 (2 × 1, 1 × 2)
    // source samples, the last row or column repeated at an odd edge,
    // however the processor's vectors cut the row.
    void picture_halvedExactly_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("comps");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("inX");
        QTest::addColumn<bool>("inY");
        QTest::newRow("8-bit, a 4K row") << 1 << 1 << 3840 << 4 << true << true;
        QTest::newRow("8-bit, odd sides") << 1 << 1 << 131 << 7 << true << true;
        QTest::newRow("8-bit, columns only") << 1 << 1 << 97 << 4 << true << false;
        QTest::newRow("8-bit, rows only") << 1 << 1 << 70 << 5 << false << true;
        QTest::newRow("8-bit pairs (NV12 chroma)") << 1 << 2 << 67 << 5 << true << true;
        QTest::newRow("8-bit RGBx") << 1 << 4 << 33 << 3 << true << true;
        QTest::newRow("16-bit, all 16 bits used") << 2 << 1 << 1283 << 5 << true << true;
        QTest::newRow("16-bit, columns only") << 2 << 1 << 99 << 3 << true << false;
        QTest::newRow("16-bit pairs (P010 chroma)") << 2 << 2 << 45 << 5 << true << true;
    }
    void picture_halvedExactly()
    {
        QFETCH(int, bytes);
        QFETCH(int, comps);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, inX);
        QFETCH(bool, inY);
        // An odd side is rounded up, so 131 columns become 66 and the last source column still
        // gets a sample of its own.
        const int outW = inX ? (width + 1) / 2 : width, outH = inY ? (height + 1) / 2 : height;
        // The extra bytes make each row longer than its samples, and differently for the two
        // planes; code that took the rows as packed, or used one stride for both, would read or
        // write in the wrong place.
        const int inStride = width * comps * bytes + 8, outStride = outW * comps * bytes + 4;
        // The output starts out filled with a set value, so a sample that the function does not
        // write is most likely to differ from its mean.
        std::vector<uint8_t> in(size_t(inStride) * height), out(size_t(outStride) * outH, 0xAA);
        // With the width as its seed the generator gives the same bytes in every run, so a failure
        // can be repeated.
        std::mt19937 random(width);
        for (uint8_t &b : in)
            b = uint8_t(random());
        QVERIFY(halvePlane(bytes, comps, in.data(), inStride, width, height, out.data(), outStride, outW, outH, inX, inY));
        const auto sample = [&](const std::vector<uint8_t> &p, int stride, int x, int y, int c) {
            const uint8_t *at = p.data() + ptrdiff_t(y) * stride + (x * comps + c) * bytes;
            // Sixteen-bit samples are put together from their bytes, the low one first, which
            // needs no aligned address.
            return bytes == 1 ? uint32_t(at[0]) : uint32_t(at[0] | at[1] << 8);
        };
        for (int y = 0; y < outH; ++y)
            for (int x = 0; x < outW; ++x)
                for (int c = 0; c < comps; ++c) {
                    // At the odd edge the second source index is held to the last one: for a width
                    // of 131, output column 65 takes column 130 twice.
                    const int x0 = inX ? 2 * x : x, x1 = std::min(inX ? 2 * x + 1 : x, width - 1);
                    const int y0 = inY ? 2 * y : y, y1 = std::min(inY ? 2 * y + 1 : y, height - 1);
                    // Where one direction is not halved, both of its indices are the same and each
                    // sample counts twice: (2a + 2b + 2) >> 2 is (a + b + 1) >> 1, the rounded
                    // mean of two. Halves go up, so 0, 0, 1 and 1 give 1.
                    const uint32_t mean = (sample(in, inStride, x0, y0, c) + sample(in, inStride, x1, y0, c)
                                           + sample(in, inStride, x0, y1, c) + sample(in, inStride, x1, y1, c) + 2)
                                          >> 2;
                    if (sample(out, outStride, x, y, c) != mean)
                        QFAIL(qPrintable(QStringLiteral("sample %1 of (%2, %3): %4, the mean is %5")
                                             .arg(c).arg(x).arg(y).arg(sample(out, outStride, x, y, c)).arg(mean)));
                }
    }

    // The tone mapping's plain loops, which processors without AVX2 run,
    // give what its vector loops give, on rows through every signal level
    // of each channel and their mixes, for each kind of mapping.
    void toneMap_plainLoopsAsTheVectorOnes_data()
    {
        QTest::addColumn<int>("transfer");
        QTest::addColumn<int>("primaries");
        QTest::addColumn<double>("peak");
        QTest::newRow("PQ, BT.2020, 1,000 cd/m²") << int(GST_VIDEO_TRANSFER_SMPTE2084) << int(GST_VIDEO_COLOR_PRIMARIES_BT2020) << 1000.0;
        QTest::newRow("PQ, BT.2020, 4,000 cd/m²") << int(GST_VIDEO_TRANSFER_SMPTE2084) << int(GST_VIDEO_COLOR_PRIMARIES_BT2020) << 4000.0;
        QTest::newRow("PQ, BT.709 primaries") << int(GST_VIDEO_TRANSFER_SMPTE2084) << int(GST_VIDEO_COLOR_PRIMARIES_BT709) << 1000.0;
        QTest::newRow("HLG, BT.2020") << int(GST_VIDEO_TRANSFER_ARIB_STD_B67) << int(GST_VIDEO_COLOR_PRIMARIES_BT2020) << 1000.0;
        QTest::newRow("HLG, BT.709 primaries") << int(GST_VIDEO_TRANSFER_ARIB_STD_B67) << int(GST_VIDEO_COLOR_PRIMARIES_BT709) << 1000.0;
        QTest::newRow("SDR, BT.2020") << int(GST_VIDEO_TRANSFER_BT2020_10) << int(GST_VIDEO_COLOR_PRIMARIES_BT2020) << 100.0;
    }
    void toneMap_plainLoopsAsTheVectorOnes()
    {
        QFETCH(int, transfer);
        QFETCH(int, primaries);
        QFETCH(double, peak);
        // Without these instructions both calls below would run the plain loops, and comparing
        // them with themselves would pass without having tested anything.
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
            QSKIP("this processor runs the plain loops only");
        GstVideoColorimetry colorimetry{};
        colorimetry.range = GST_VIDEO_COLOR_RANGE_16_235;
        colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT2020;
        colorimetry.transfer = GstVideoTransferFunction(transfer);
        colorimetry.primaries = GstVideoColorPrimaries(primaries);
        tonemap::Mapping mapping;
        QVERIFY(mapping.prepare(colorimetry, peak));
        // 4,099 pixels: the vector loops' eight at a time and a tail.
        constexpr int kWidth = 4099;
        std::vector<std::uint16_t> r(kWidth), g(kWidth), b(kWidth);
        std::mt19937 random(7);
        for (int x = 0; x < kWidth; ++x) {
            // Steps of 16 take red from 0 to 65,520 over the first 4096 pixels; the last three
            // wrap around and start again at 0.
            r[x] = std::uint16_t(x * 16);
            // Green equals red at every third pixel and blue does at every fifth, so every
            // fifteenth is grey; the rest are mixes, with blue falling as red rises.
            g[x] = std::uint16_t(x % 3 == 0 ? r[x] : random());
            b[x] = std::uint16_t(x % 5 == 0 ? r[x] : 65535 - x * 16);
        }
        const std::uint16_t *const in[3] = {r.data(), g.data(), b.data()};
        std::vector<std::uint32_t> vector(kWidth), plain(kWidth);
        // 16, 8 and 0 are the bit positions of red, green and blue in an output pixel, and the
        // comparison below takes the components out at the same places.
        mapping.row(in, vector.data(), kWidth, 16, 8, 0, tonemap::Mapping::Loops::Fastest);
        mapping.row(in, plain.data(), kWidth, 16, 8, 0, tonemap::Mapping::Loops::Plain);
        QStringList apart;
        for (int x = 0; x < kWidth; ++x)
            for (int shift : {16, 8, 0}) {
                const int v = int(vector[x] >> shift & 0xFF), p = int(plain[x] >> shift & 0xFF);
                // A difference of one level is let through in any component; the two kinds of
                // loops need not round alike.
                if (qAbs(v - p) > 1)
                    apart << QStringLiteral("%1 (%2,%3,%4): %5 against %6").arg(x).arg(r[x]).arg(g[x]).arg(b[x]).arg(v).arg(p);
            }
        QVERIFY2(apart.isEmpty(), qPrintable(apart.mid(0, 6).join(QStringLiteral("; "))));
    }

    // Text cues' markup (SRT's tags as Matroska passes them, Pango's) as
    // libass's override tags; anything else in braces stays text.
    void subtitles_markupBecomesOverrideTags_data()
    {
        QTest::addColumn<QString>("cue");
        QTest::addColumn<QString>("ass");
        QTest::newRow("italic, bold, underlined") << "<i>it</i> <b>bo</b> <U>un</U>"
                                                  << "{\\i1}it{\\i0} {\\b1}bo{\\b0} {\\u1}un{\\u0}";
        // ASS writes colours with blue first, so ff8000 becomes 0080FF, and the short form 00f is
        // widened to 0000ff and becomes FF0000. Closing the inner tag sets the outer colour again;
        // the plain \c, back to the style's own colour, comes when none is left open.
        QTest::newRow("a colour, nested") << "<font color=\"#ff8000\">a<font color='#00f'>b</font>c</font>d"
                                          << "{\\c&H0080FF&}a{\\c&HFF0000&}b{\\c&H0080FF&}c{\\c}d";
        // One tag with two attributes gives one block with both overrides, and its end takes both
        // back in one block too.
        QTest::newRow("Pango's span") << "<span foreground=\"red\" weight=\"bold\">x</span>y"
                                      << "{\\c&H0000FF&\\b1}x{\\c\\b0}y";
        QTest::newRow("unknown tags dropped") << "<ruby>x</ruby>" << "x";
        // Entities are turned into characters without being read as tags again, or the A between
        // its brackets would vanish as an unknown tag. An ampersand that starts no entity stays,
        // braces are escaped, and a line break becomes \N.
        QTest::newRow("braces, ampersands, entities, lines") << "a&b {x}\n&lt;&#65;&gt;"
                                                              << "a&b \\{x\\}\\N<A>";
    }
    void subtitles_markupBecomesOverrideTags()
    {
        QFETCH(QString, cue);
        QFETCH(QString, ass);
        // The caps say that the text is markup. They need GStreamer to be initialised, which
        // initTestCase() does, and the handle releases them at the end of the row.
        const CapsPtr caps(gst_caps_from_string("text/x-raw, format=pango-markup"));
        QCOMPARE(QString::fromStdString(assText(caps.get(), cue.toStdString())), ass);
    }

    // Decoders' threads follow the CPUs the process may use: its affinity,
    // and its control group's quota, rounded up.
    void cpus_quotaOfTheControlGroup_data()
    {
        // The text is a quota and a period, and their quotient is the number of CPUs: 150,000 /
        // 100,000 is 1.5 and counts as 2, and a tenth still counts as 1. A result of 0 is no
        // number of CPUs but means that there is no limit to apply.
        QTest::addColumn<QString>("cpuMax");
        QTest::addColumn<int>("cpus");
        QTest::newRow("no limit") << "max 100000" << 0;
        QTest::newRow("two") << "200000 100000" << 2;
        QTest::newRow("one and a half") << "150000 100000" << 2;
        QTest::newRow("a tenth") << "10000 100000" << 1;
        QTest::newRow("empty") << "" << 0;
    }
    void cpus_quotaOfTheControlGroup()
    {
        QFETCH(QString, cpuMax);
        QFETCH(int, cpus);
        QCOMPARE(threading::cpusOfQuota(cpuMax.toStdString()), cpus);
    }

    // Frame threads follow the pictures a second as well as the CPUs: each
    // holds a picture in the making and tables of its own.
    void cpus_frameThreadsFollowThePictures_data()
    {
        QTest::addColumn<int>("usable");
        QTest::addColumn<double>("pixelRate");
        QTest::addColumn<int>("threads");
        const double hd30 = 1920.0 * 1080 * 30;
        // With 15 CPUs the number grows with the pixel rate between two bounds: twice and four
        // times this rate both end at 11, and 480p gets the same 4 as 720p with less than half the
        // pixels.
        QTest::newRow("1080p30, 15 CPUs") << 15 << hd30 << 8;
        QTest::newRow("1080p60, 15 CPUs") << 15 << 2 * hd30 << 11;
        QTest::newRow("4K30, 15 CPUs") << 15 << 4 * hd30 << 11;
        QTest::newRow("720p30, 15 CPUs") << 15 << 1280.0 * 720 * 30 << 4;
        QTest::newRow("480p30, 15 CPUs") << 15 << 854.0 * 480 * 30 << 4;
        // The CPUs bound the number from above, also below the 4 that a small picture would get
        // otherwise.
        QTest::newRow("1080p30, 2 CPUs") << 2 << hd30 << 2;
        QTest::newRow("1080p30, 1 CPU") << 1 << hd30 << 1;
        // A rate of 0 is an unknown one and is treated like a high one, so that a large picture is
        // not held back; the CPUs still bound it, as the next row shows.
        QTest::newRow("rate unknown, 15 CPUs") << 15 << 0.0 << 11;
        QTest::newRow("rate unknown, 3 CPUs") << 3 << 0.0 << 3;
    }
    void cpus_frameThreadsFollowThePictures()
    {
        QFETCH(int, usable);
        QFETCH(double, pixelRate);
        QFETCH(int, threads);
        QCOMPARE(threading::forFrames(usable, pixelRate), threads);
    }

    // libdav1d's threads follow the pictures a second as well as the CPUs:
    // each idle one costs CPU time.
    void cpus_av1ThreadsFollowThePictures_data()
    {
        QTest::addColumn<int>("usable");
        QTest::addColumn<double>("pixelRate");
        QTest::addColumn<int>("threads");
        const double hd30 = 1920.0 * 1080 * 30;
        // The rows fit one thread for about 31 million pixels a second: 62 million give 2, twice
        // that 4 and four times that 8. 360p has a ninth of the pixels and still gets 2 where
        // there are CPUs for them.
        QTest::newRow("1080p30, 15 CPUs") << 15 << hd30 << 2;
        QTest::newRow("1080p60, 15 CPUs") << 15 << 2 * hd30 << 4;
        QTest::newRow("4K30, 15 CPUs") << 15 << 4 * hd30 << 8;
        QTest::newRow("4K30, 2 CPUs") << 2 << 4 * hd30 << 2;
        QTest::newRow("360p, 15 CPUs") << 15 << 640.0 * 360 * 30 << 2;
        QTest::newRow("1080p30, 1 CPU") << 1 << hd30 << 1;
        QTest::newRow("rate unknown, 15 CPUs") << 15 << 0.0 << 8;
        QTest::newRow("rate unknown, 3 CPUs") << 3 << 0.0 << 3;
    }
    void cpus_av1ThreadsFollowThePictures()
    {
        QFETCH(int, usable);
        QFETCH(double, pixelRate);
        QFETCH(int, threads);
        QCOMPARE(threading::forAv1(usable, pixelRate), threads);
    }

    void cpus_followTheAffinity()
    {
        cpu_set_t all, one;
        QCOMPARE(sched_getaffinity(0, sizeof all, &all), 0);
        CPU_ZERO(&one);
        // Looks for the first CPU in the present affinity instead of taking CPU 0, which the
        // process may not be allowed to use; setting the affinity to that one would then fail.
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &all)) {
                CPU_SET(c, &one);
                break;
            }
        QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);
        const int pinned = threading::usableCpus();
        // The old affinity comes back before the result is checked: a failed check returns at once
        // and would leave the tests after it on one CPU.
        sched_setaffinity(0, sizeof all, &all);
        QCOMPARE(pinned, 1);
        // Not an equality, because a control group's quota can bring the number below that of the
        // affinity.
        QVERIFY(threading::usableCpus() <= CPU_COUNT(&all));
    }

    // The pictures decoded ahead are held where they are the smaller: as
    // decoded in front of the scaler when the area is larger (3 bytes a
    // pixel at most), else scaled to the area (4), their bound in bytes a
    // second of them and the one the sink holds.
    void ahead_heldWherePicturesAreSmaller_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("areaWidth");
        QTest::addColumn<int>("areaHeight");
        QTest::addColumn<bool>("decoded");
        QTest::newRow("480p in a 1080p area") << 854 << 480 << 1920 << 1080 << true;
        QTest::newRow("720p in a 1080p area") << 1280 << 720 << 1920 << 1080 << true;
        // At equal size the decoded picture is the smaller one: 3 bytes a pixel come to 24.9
        // million, 4 bytes to 33.2 million.
        QTest::newRow("4K in a 4K area") << 3840 << 2160 << 3840 << 2160 << true;
        QTest::newRow("4K in the bench's area") << 3840 << 2160 << 698 << 422 << false;
        // The decoded picture takes 1920 × 1080 × 3, 6.2 million bytes, and the scaled one 1280 ×
        // 720 × 4, 3.7 million, so the pictures are held after scaling.
        QTest::newRow("1080p in a 720p area") << 1920 << 1080 << 1280 << 720 << false;
        // With one of the two sizes missing there is nothing to compare, and the answer is fixed:
        // an unknown area keeps the decoded pictures, an unknown picture size does not.
        QTest::newRow("area not known") << 854 << 480 << 0 << 0 << true;
        QTest::newRow("size not known") << 0 << 0 << 1920 << 1080 << false;
    }
    void ahead_heldWherePicturesAreSmaller()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, areaWidth);
        QFETCH(int, areaHeight);
        QFETCH(bool, decoded);
        QCOMPARE(aheadroom::holdsDecoded(width, height, areaWidth, areaHeight), decoded);
    }

    void ahead_boundInBytes_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("rate");
        QTest::addColumn<qulonglong>("pictureBytes");
        QTest::addColumn<qulonglong>("bytes");
        const qulonglong sd = 854 * 480 * 3 / 2, area4k = 3840ull * 2160 * 4;
        QTest::newRow("a second of 480p30") << 1.0 << 30.0 << sd << 31 * sd;
        QTest::newRow("a second at a 4K area") << 1.0 << 30.0 << area4k << 31 * area4k;
        // 0.5 × 25 is 12.5 pictures, rounded up to 13, and with the one the sink holds 14.
        QTest::newRow("half a second at 25") << 0.5 << 25.0 << sd << 14 * sd;
        // An unknown rate is counted as 60 pictures a second, which gives 61 with the sink's own.
        QTest::newRow("rate not known") << 1.0 << 0.0 << sd << 61 * sd;
        // 601 pictures of 33,177,600 bytes are nearly 20 billion, more than the unsigned 32-bit
        // property can take; the bound stops at its largest value instead of wrapping to a small
        // one.
        QTest::newRow("beyond the property's range") << 10.0 << 60.0 << area4k << qulonglong(G_MAXUINT);
    }
    void ahead_boundInBytes()
    {
        QFETCH(double, seconds);
        QFETCH(double, rate);
        QFETCH(qulonglong, pictureBytes);
        QFETCH(qulonglong, bytes);
        QCOMPARE(qulonglong(aheadroom::aheadBytes(GstClockTime(seconds * GST_SECOND), rate, pictureBytes)), bytes);
    }
};

// Makes a QCoreApplication in place of a graphical one, so the tests run where there is no display
// to connect to.
QTEST_GUILESS_MAIN(TestLogic)
#include "tst_logic.moc"
