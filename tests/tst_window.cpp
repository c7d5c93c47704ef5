// The whole window with the real player: layout, keys, the error box,
// stay-on-top, the commands, the refresh and seeking.
#include "app/TForm2.h"
#include "app/widgets.h"
#include "media/TMediaPlayer.h"
#include "media/elements/decoder.h"
#include "media/gstsession.h"
#include "media/soundclock.h"

#include <gst/gst.h>
#include "playback/playback.h"
#include "support.h"
#include "windowdriver.h"
#include "volume/volume.h"

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>
#include <QtTest>

namespace {

const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kBlack(0, 0, 0);

} // namespace

// Drives the player window as a user would and judges it by what comes out: widget state, the
// player's mode and position, pixels grabbed from the video area, and sound recorded from the
// sink. init() and cleanup() put a newly opened window around each test. The usual path is
// choose(), which only names a file, then play(), whose click opens and starts it. After that the
// tests either check at once, where the click has already done the work, or poll with QTRY, where
// decoding, the sound server, the window manager or the 500 ms refresh timer must first catch up.
class TestWindow : public QObject, WindowFixture
{
    Q_OBJECT

    bool above() { return ui->above(); }
    // An empty path stands for a dialog that is cancelled: the file chosen before it stays.
    // aboveWhileOpen receives whether the window was still on top while the dialog was up.
    bool choose(const QString &path, bool *aboveWhileOpen = nullptr) { return ui->choose(path, aboveWhileOpen); }
    // Called before the click that is to raise a box. The tests then read the count in seen, both
    // to wait for a box and to prove that no further one came.
    void watchBoxes(BoxSeen &seen) { ui->watchBoxes(seen); }
    // The click is delivered inside the call, so the button's handler has finished when this
    // returns. That is why the mode can be compared right after it without polling.
    void play() { QTest::mouseClick(form->BitBtn1, Qt::LeftButton); }
    TMediaPlayer &player() { return *form->MediaPlayer1; }
    bool picture(const QColor &c) { return filledWith(grabWidget(form->Panel1), c); }
    // Builds the event by hand so that x can lie outside the bar, as it does when a held pointer
    // leaves it. A move names no causing button, only the held ones in buttons; a release passes
    // NoButton there because nothing is down any more.
    void barEvent(QEvent::Type type, int x, Qt::MouseButtons buttons)
    {
        // 9 is the middle row of the 19 pixel high bar.
        const QPointF local(x, 9);
        QMouseEvent e(type, local, form->ProgressBar1->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        // sendEvent() handles the event before it returns, so the seek's effect on the bar can be
        // checked on the next line.
        QApplication::sendEvent(form->ProgressBar1, &e);
    }
    void drag(int x) { barEvent(QEvent::MouseMove, x, Qt::LeftButton); }
    // The monitor's own start lowered the sink's latency while it was
    // rendered ahead, which no stream can take back (it is heard late for
    // up to 2 s); a short sound played to its end lets that pass.
    static bool chimed()
    {
        QProcess chime;
        chime.start(QStringLiteral("pacat"), {QStringLiteral("--latency-msec=20")});
        if (!chime.waitForStarted())
            return false;
        // A fifth of a second in pacat's default format, 16-bit stereo at 44100 Hz: 8820 frames of
        // 4 bytes make 35280 bytes. The samples are all zero.
        chime.write(QByteArray(44100 / 5 * 4, '\0'));
        // pacat plays until its input ends. Without closing the channel it would wait for more,
        // and waitForFinished() would run into its 5 s limit.
        chime.closeWriteChannel();
        return chime.waitForFinished(5000);
    }
    // Played 1.5 s, then stopped ("stop") or sought to its end ("end").
    void playThenStopOrEnd(const QString &how)
    {
        play();
        // Far enough in that a replay from the start can be told from playing on.
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 1500, 10000);
        if (how == QLatin1String("stop")) {
            QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
            return;
        }
        // Just inside the right edge, 696 of 698 pixels at the design width. A position past the
        // edge would make Play rewind instead, so the clip would start over rather than run out.
        const int x = form->ProgressBar1->width() - 2;
        barEvent(QEvent::MouseButtonPress, x, Qt::LeftButton);
        barEvent(QEvent::MouseButtonRelease, x, Qt::NoButton);
        QTRY_COMPARE_WITH_TIMEOUT(player().Mode(), mpStopped, 5000);
    }
    void waitTicks(int n)
    {
        // The spy counts from its creation, so a tick that has already passed does not help. The
        // count is looked at between events, when the handlers of the last tick have finished. At
        // 500 ms a tick, the 5 s limit leaves room for fewer than ten or so.
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= n, 5000);
    }

private slots:
    // One fixed style for the whole run, set before the first window exists, keeps sizes, tab
    // order and drawn colours from depending on the desktop's own style. The application takes
    // ownership of the style object.
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows"))); }

    void init() { open(); }
    void cleanup() { close(); }

    void layout_atDesignSize()
    {
        QCOMPARE(form->size(), QSize(698, 490));
        QCOMPARE(form->windowTitle(), QStringLiteral("Видеоплеер"));
        // The four strips stack without gaps: 422 + 32 = 454, + 19 = 473, + 17 = 490, the height
        // of the form.
        QCOMPARE(form->Panel1->geometry(), QRect(0, 0, 698, 422));
        QCOMPARE(form->Panel2->geometry(), QRect(0, 422, 698, 32));
        QCOMPARE(form->ProgressBar1->geometry(), QRect(0, 454, 698, 19));
        QCOMPARE(form->Panel3->geometry(), QRect(0, 473, 698, 17));
        const QList<QPair<QPushButton *, QString>> buttons{
            {form->BitBtn1, "Play"}, {form->BitBtn2, "Pause"}, {form->BitBtn3, "Stop"}, {form->BitBtn4, "Открыть"}};
        const int lefts[] = {1, 82, 163, 243};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(buttons[i].first->parentWidget(), form->Panel2);
            QCOMPARE(buttons[i].first->geometry(), QRect(lefts[i], 4, 75, 25));
            QCOMPARE(buttons[i].first->text(), buttons[i].second);
        }
        QCOMPARE(form->Panel4->parentWidget(), form->Panel2);
        // QRect::right() is the last column inside the rectangle, left + width - 1. With a width
        // of 698 it is 696 here, which leaves one free pixel at the edge, as on the left side.
        QCOMPARE(form->Panel4->geometry().right(), form->Panel2->width() - 2);
        QCOMPARE(form->TrackBar1->parentWidget(), form->Panel4);
        QCOMPARE(form->Label3->parentWidget(), form->Panel4);
        QCOMPARE(form->Label3->text(), QStringLiteral("Громкость"));
        QCOMPARE(form->Label1->parentWidget(), form->Panel3);
        QCOMPARE(form->Label2->parentWidget(), form->Panel3);
        QCOMPARE(form->Label1->geometry().left(), 1);
        QCOMPARE(form->Label2->geometry().right(), form->Panel3->width() - 2);
        // The captions start with dots and the refresh writes colons once media is open. So a
        // label that still has dots shows that the refresh has not written to it.
        QCOMPARE(form->Label1->text(), QStringLiteral(" 00.00.00"));
        QCOMPARE(form->Label2->text(), QStringLiteral("00.00.00 "));
        // 100 is the range until a file is open. After that the refresh sets the length in
        // milliseconds.
        QCOMPARE(form->ProgressBar1->Max(), 100);
        QCOMPARE(form->ProgressBar1->Position(), 0);
        QCOMPARE(form->TrackBar1->value(), 50);
        QCOMPARE(form->Timer1->interval(), 500);
        QVERIFY(form->Timer1->isActive());
        QVERIFY(picture(kBlack));
    }

    void layout_onlyTheVideoAreaGrowsInHeight()
    {
        form->resize(1000, 700);
        QTRY_COMPARE(form->size(), QSize(1000, 700));
        // The three lower strips keep 32 + 19 + 17 = 68 pixels, so 700 leaves 632 for the video.
        QCOMPARE(form->Panel1->geometry(), QRect(0, 0, 1000, 632));
        QCOMPARE(form->Panel2->geometry(), QRect(0, 632, 1000, 32));
        QCOMPARE(form->ProgressBar1->geometry(), QRect(0, 664, 1000, 19));
        QCOMPARE(form->Panel3->geometry(), QRect(0, 683, 1000, 17));
        QCOMPARE(form->BitBtn1->geometry(), QRect(1, 4, 75, 25));
        QCOMPARE(form->Panel4->geometry().right(), 1000 - 2);
        QCOMPARE(form->Label2->geometry().right(), 1000 - 2);
    }

    void minimumOuterSize()
    {
        // The minimum counts the frame drawn by the window manager, not just the client area. The
        // request is far below it in both directions, so both limits must take hold; the resize is
        // asynchronous, hence the polling.
        form->resize(100, 100);
        QTRY_VERIFY(form->frameGeometry().width() >= 550 && form->frameGeometry().height() >= 500);
        QTRY_COMPARE(form->frameGeometry().size(), QSize(550, 500));
    }

    void centredOnTheDesktop()
    {
        // The centre of the whole desktop across its screens. The frame's own centre is compared,
        // since the title bar shifts the client area, and 2 pixels of distance allow for halves
        // rounded on either side.
        const QPoint desktop = form->screen()->virtualGeometry().center();
        QTRY_VERIFY2((form->frameGeometry().center() - desktop).manhattanLength() <= 2,
                     qPrintable(QStringLiteral("frame %1,%2 %3x%4, desktop centre %5,%6")
                                    .arg(form->frameGeometry().x()).arg(form->frameGeometry().y())
                                    .arg(form->frameGeometry().width()).arg(form->frameGeometry().height())
                                    .arg(desktop.x()).arg(desktop.y())));
    }

    void focus_startsOnTheSliderAndTabsInOrder()
    {
        QCOMPARE(QApplication::focusWidget(), form->TrackBar1);
        // Tab does not follow the buttons from left to right: Pause comes before Play. The slider
        // ends the list because focus starts there, so the loop goes once round the whole ring.
        const QList<QWidget *> order{form->BitBtn2, form->BitBtn1, form->BitBtn3, form->BitBtn4, form->TrackBar1};
        for (QWidget *next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // Focus is on the slider, the last entry, so the way back starts one before it. The extra
        // Backtab after the loop closes the ring from the first button to the slider.
        for (auto it = order.rbegin() + 1; it != order.rend(); ++it) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            QCOMPARE(QApplication::focusWidget(), *it);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), form->TrackBar1);
    }

    // Enter presses a focused command button, as Space does; on the slider
    // it does nothing.
    void enter_pressesTheFocusedButton()
    {
        // With a file chosen, a Return that leaked from the slider to Play would open it and leave
        // mpNotReady. Without one the check would prove nothing.
        QVERIFY(choose(media(QStringLiteral("av.mp4"))));
        form->TrackBar1->setFocus();
        QTest::keyClick(form->TrackBar1, Qt::Key_Return);
        QCOMPARE(form->TrackBar1->value(), 50);
        QCOMPARE(player().Mode(), mpNotReady);
        // The main Return key and the keypad's Enter are separate keys in Qt, the latter sent with
        // the keypad modifier. The first round opens and pauses the file; the second resumes it
        // from that pause.
        for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
            form->BitBtn1->setFocus();
            QTest::keyClick(form->BitBtn1, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            QCOMPARE(player().Mode(), mpPlaying);
            form->BitBtn2->setFocus();
            QTest::keyClick(form->BitBtn2, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            QCOMPARE(player().Mode(), mpPaused);
        }
        form->BitBtn3->setFocus();
        QTest::keyClick(form->BitBtn3, Qt::Key_Space);
        QCOMPARE(player().Mode(), mpStopped);
    }

    // The dialog opens in the folder of the file chosen last in this run;
    // at first in the current folder.
    void dialog_opensWhereTheLastFileWas()
    {
        const auto folderShown = [&] {
            QString folder;
            // The dialog is cancelled after its folder has been read, so asking does not itself
            // change the folder remembered.
            ui->choose(QString(), nullptr, [&](QFileDialog *d) { folder = d->directory().absolutePath(); });
            return folder;
        };
        QCOMPARE(folderShown(), QDir::current().absolutePath());
        // A folder other than the media one, so that the two later answers must differ: first this
        // folder, then the media folder again. Either one would fail if the dialog kept its first
        // folder.
        QTemporaryDir elsewhere;
        const QString clip = elsewhere.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(QFile::copy(media(QStringLiteral("short.mp4")), clip));
        QVERIFY(choose(clip));
        QCOMPARE(folderShown(), QDir(elsewhere.path()).absolutePath());
        QVERIFY(choose(media(QStringLiteral("av.mp4"))));
        QCOMPARE(folderShown(), QFileInfo(media(QStringLiteral("av.mp4"))).absolutePath());
    }

    void slider_keys()
    {
        TTrackBar *s = form->TrackBar1;
        // Starting from 50: Right gives 51, two Lefts give 49, and Page Up moves by 2. The
        // direction of Page Up is left open, so 47 and 51 both pass.
        QTest::keyClick(s, Qt::Key_Right);
        QCOMPARE(s->value(), 51);
        QTest::keyClick(s, Qt::Key_Left);
        QTest::keyClick(s, Qt::Key_Left);
        QCOMPARE(s->value(), 49);
        QTest::keyClick(s, Qt::Key_PageUp);
        QCOMPARE(qAbs(s->value() - 49), 2);
        QTest::keyClick(s, Qt::Key_Home);
        QCOMPARE(s->value(), 0);
        QTest::keyClick(s, Qt::Key_End);
        QCOMPARE(s->value(), 100);
        QCOMPARE(s->tickPosition(), QSlider::NoTicks);
    }

    void stayOnTop_stepsAsideForTheDialog()
    {
        // The window manager applies stay-on-top in its own time, so the state is polled both at
        // the start and after the dialog has closed.
        QTRY_VERIFY(above());
        bool aboveWhileOpen = true;
        QVERIFY(choose(QString(), &aboveWhileOpen));
        QVERIFY(!aboveWhileOpen);
        QTRY_VERIFY(above());
        QCOMPARE(form->windowTitle(), QStringLiteral("Видеоплеер"));
        QVERIFY(CurrentFile.isEmpty());
        // The window was not re-created: the video area is still drawn into.
        QVERIFY(choose(media(QStringLiteral("av.mp4"))));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(picture(kRed), 10000);
    }

    void failedOpen_oneBoxWithTheSystemText_thenWorksOn()
    {
        // The box must appear at Play, not when the file is chosen: choosing only stores the name
        // and sets the title.
        BoxSeen box;
        watchBoxes(box);
        const QString missing = media(QStringLiteral("no such clip.mp4"));
        QVERIFY(choose(missing));
        // The title changes at the choice, before anything is opened. It is compared again after
        // the failure, which must not take it back.
        QCOMPARE(form->windowTitle(), missing);
        play();
        QTRY_COMPARE_WITH_TIMEOUT(box.count, 1, 5000);
        QCOMPARE(box.title, QStringLiteral("Видеоплеер"));
        // The text is taken from the running system, so the comparison holds in whatever language
        // strerror() answers. In the C locale it reads "No such file or directory."
        QCOMPARE(box.text, QString::fromLocal8Bit(strerror(ENOENT)) + QLatin1Char('.'));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY(!box.aboveWhileOpen);
        QTRY_VERIFY(above());
        QCOMPARE(form->windowTitle(), missing);
        QCOMPARE(player().FileName(), missing);
        // The refresh meets a file name with nothing open: no box from it.
        waitTicks(3);
        QCOMPARE(box.count, 1);
        // Still dots: the refresh has not written a time for a file that did not open.
        QCOMPARE(form->Label1->text(), QStringLiteral(" 00.00.00"));
        // The failure must leave the player usable, so a good file is opened in the same window
        // without another box.
        QVERIFY(choose(media(QStringLiteral("av.mp4"))));
        play();
        QCOMPARE(player().Mode(), mpPlaying);
        QTRY_VERIFY_WITH_TIMEOUT(picture(kRed), 10000);
        QCOMPARE(box.count, 1);
    }

    void play_withNothingChosenDoesNothing()
    {
        BoxSeen box;
        watchBoxes(box);
        // No name means nothing to open, so this is neither an error nor a start. The ticks that
        // follow must not raise a box or touch the labels either.
        play();
        QCOMPARE(player().Mode(), mpNotReady);
        QVERIFY(player().FileName().isEmpty());
        waitTicks(2);
        QCOMPARE(box.count, 0);
        QCOMPARE(form->Label2->text(), QStringLiteral("00.00.00 "));
    }

    void pauseTwiceThenPlay_resumes()
    {
        QVERIFY(choose(media(QStringLiteral("av.mp4"))));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 800, 10000);
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        QCOMPARE(player().Mode(), mpPaused);
        // The bar counts milliseconds once a file is open, so the paused position can be compared
        // with it exactly after the refresh.
        const int at = player().Position();
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton); // does not toggle
        QCOMPARE(player().Mode(), mpPaused);
        waitTicks(2);
        QCOMPARE(form->ProgressBar1->Position(), at); // the refresh shows the paused position
        play();
        QCOMPARE(player().Mode(), mpPlaying);
        // A Play that began again would land near 0, below the 800 or more already reached.
        // Reaching 300 beyond the pause then shows that it really runs.
        QVERIFY(player().Position() >= at);
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > at + 300, 10000);
    }

    void stopThenPlay_startsFromTheBeginning()
    {
        QVERIFY(choose(media(QStringLiteral("av.mp4"))));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 1500, 10000);
        QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
        QCOMPARE(player().Mode(), mpStopped);
        // Stop leaves the position where it was, and the bar goes on showing it. The rewind
        // belongs to the next Play, which is why the position drops below 1000 only after that
        // click.
        const int at = player().Position();
        QVERIFY(at >= 1500);
        waitTicks(1);
        QCOMPARE(form->ProgressBar1->Position(), at);
        QTest::mouseClick(form->BitBtn3, Qt::LeftButton); // nothing while stopped
        play();
        QCOMPARE(player().Mode(), mpPlaying);
        QVERIFY(player().Position() < 1000);
    }

    void openCancelledWhilePlaying_stopsAndKeepsTheFile()
    {
        const QString file = media(QStringLiteral("av.mp4"));
        QVERIFY(choose(file));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 1000, 10000);
        // Asking for a file stops playback even if the dialog is then cancelled. The file stays
        // chosen, so Play starts it again: below 800, where resuming would have given more than
        // 1000.
        QVERIFY(choose(QString()));
        QCOMPARE(player().Mode(), mpStopped);
        QCOMPARE(CurrentFile, file);
        QCOMPARE(form->windowTitle(), file);
        play();
        QVERIFY(player().Position() < 800);
    }

    void secondFileWhileTheFirstPlays()
    {
        const QString first = media(QStringLiteral("av.mp4")), second = media(QStringLiteral("other.mp4"));
        QVERIFY(choose(first));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 1000 && picture(kRed), 10000);
        QVERIFY(choose(second));
        // Choosing stops the first file but does not replace it. The window title already names
        // the second file while the player holds the first, and the two agree again once Play has
        // opened it.
        QCOMPARE(player().Mode(), mpStopped);
        QCOMPARE(form->windowTitle(), second);
        QCOMPARE(player().FileName(), first);
        waitTicks(2);
        // Still the first file's length and picture until Play.
        QVERIFY(qAbs(form->ProgressBar1->Max() - 6000) < 150);
        QVERIFY(picture(kRed));
        play();
        QCOMPARE(player().FileName(), second);
        QTRY_VERIFY_WITH_TIMEOUT(picture(kBlue), 10000);
        // The lengths tell the two files apart as well as the colours do: about 6000 ms for the
        // first and 4000 for the second.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(form->ProgressBar1->Max() - 4000) < 150, 5000);
    }

    // On a sound server whose sink renders ahead while idle, as PulseAudio's
    // null sink does up to 2 s, the sound of each Play that opens is heard at
    // once all the same, and the picture runs with it from the start.
    // On PipeWire's pulse server too.
    void play_startsPictureAndSoundTogether_data()
    {
        QTest::addColumn<PrivateSoundServer::Kind>("kind");
        QTest::addColumn<QString>("before");
        // Three starting states on two servers give six rows. The word in the second column
        // decides how the clip is brought into its state before the measured Play.
        for (const auto &[kind, name] : {std::pair{PrivateSoundServer::PulseAudio, "PulseAudio"},
                                         std::pair{PrivateSoundServer::PipeWire, "PipeWire"}}) {
            QTest::addRow("%s, after Open", name) << kind << QStringLiteral("open");
            QTest::addRow("%s, after Stop", name) << kind << QStringLiteral("stop");
            QTest::addRow("%s, at the end", name) << kind << QStringLiteral("end");
        }
    }
    void play_startsPictureAndSoundTogether()
    {
        QFETCH(PrivateSoundServer::Kind, kind);
        QFETCH(QString, before);
        if (!PrivateSoundServer::installed(kind))
            QSKIP("this sound server is not installed");
        // The order of these objects matters: the address is known once the server has started,
        // and the variable must be set before anything here connects. On leaving, the monitor goes
        // first, then the variable is restored, and the server ends last.
        PrivateSoundServer server(kind);
        QVERIFY(server.start());
        const ScopedEnv toServer("PULSE_SERVER", server.address());
        SinkMonitor monitor;
        QVERIFY(monitor.recording());
        QVERIFY(choose(media(QStringLiteral("numbered.mp4"))));
        if (before != QLatin1String("open")) {
            playThenStopOrEnd(before);
            // A failed check inside playThenStopOrEnd() returns from that helper alone. Without
            // asking here, the test would go on to measure a clip that never reached its state.
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(chimed());

        // Taken before the click, since play() opens the file within it. The opening time thus
        // counts towards both the picture's start and the sound's.
        const qint64 click = monotonicMs();
        play();
        QList<std::pair<qint64, int>> seen; // when each new number showed
        while (monotonicMs() < click + 2500) {
            const int n = numberShown(grabWidget(form->Panel1));
            // Records changes, not samples: a number already on top of the list is skipped, and so
            // is a grab in which no number can be read. The times are therefore when a picture
            // first showed, to within one round of the loop.
            if (n >= 0 && (seen.isEmpty() || seen.last().second != n))
                seen.append({monotonicMs(), n});
            monitor.poll();
            QTest::qWait(5);
        }
        // Fetches what was recorded since the last round, before the recording is judged.
        monitor.poll();
        QStringList trace;
        for (const auto &[at, n] : seen)
            trace << QStringLiteral("%1 ms: %2").arg(at - click).arg(n);
        const QByteArray told = trace.join(QStringLiteral(", ")).toLatin1();
        const qint64 sound = monitor.soundFrom(click);
        // A negative value means that no sound was heard at all, so it is checked before the time
        // limit.
        QVERIFY2(sound >= 0 && sound < click + scaledMs(600), qPrintable(QStringLiteral("sound from %1 ms").arg(sound - click)));
        // The picture moves on from its first picture with the sound, and
        // never stands to wait for it.
        const auto moving = std::find_if(seen.cbegin(), seen.cend(), [](const auto &s) { return s.second >= 1; });
        // moving is the first picture numbered 1 or more. Number 0 is left out because the first
        // picture may stand while the stream starts. If there is none, the checks below would
        // dereference the end of the list.
        QVERIFY2(moving != seen.cend(), told.constData());
        // Either may lead the other by less than 150 ms. This bound is not scaled for slow
        // machines, because both are measured on the same clock and a late start delays them
        // together.
        QVERIFY2(qAbs(moving->first - sound) < 150, told.constData());
        // Looks at the time between neighbouring numbers. The last one has no successor and is not
        // measured, so the loop stops one short of the end.
        for (auto it = moving; it + 1 != seen.cend(); ++it)
            QVERIFY2((it + 1)->first - it->first < scaledMs(250), told.constData());
    }

    // A replay sounds at the slider's level from its first sample: Play
    // pressed at once after Stop, and after the end, before the refresh has
    // set any level. No 100 ms of its start is louder than the tone goes on
    // at (a new stream at full volume until the level reaches it is twice
    // as loud at the slider's middle).
    void play_replayStartsAtTheLevel_data()
    {
        QTest::addColumn<PrivateSoundServer::Kind>("kind");
        QTest::addColumn<QString>("before");
        for (const auto &[kind, name] : {std::pair{PrivateSoundServer::PulseAudio, "PulseAudio"},
                                         std::pair{PrivateSoundServer::PipeWire, "PipeWire"}}) {
            QTest::addRow("%s, after Stop", name) << kind << QStringLiteral("stop");
            QTest::addRow("%s, at the end", name) << kind << QStringLiteral("end");
        }
    }
    void play_replayStartsAtTheLevel()
    {
        QFETCH(PrivateSoundServer::Kind, kind);
        QFETCH(QString, before);
        if (!PrivateSoundServer::installed(kind))
            QSKIP("this sound server is not installed");
        PrivateSoundServer server(kind);
        QVERIFY(server.start());
        const ScopedEnv toServer("PULSE_SERVER", server.address());
        SinkMonitor monitor;
        QVERIFY(monitor.recording());
        QVERIFY(choose(media(QStringLiteral("numbered.mp4"))));
        // The chime is played before the first Play here, so that nothing comes between Stop, or
        // the end, and the replay's click.
        QVERIFY(chimed());
        playThenStopOrEnd(before);
        if (QTest::currentTestFailed())
            return;
        // Everything heard from the first run lies before this moment, so soundFrom(click) finds
        // the replay.
        const qint64 click = monotonicMs();
        play();
        // The loudness is read up to 2000 ms after the sound begins, and the extra 100 ms make
        // sure that stretch has been recorded.
        QVERIFY(waitUntil([&] {
            monitor.poll();
            return monitor.soundFrom(click) >= 0 && monotonicMs() > monitor.soundFrom(click) + 2100;
        }, 10000));
        const qint64 sound = monitor.soundFrom(click);
        // The reference comes from the same replay, 1200 to 2000 ms in, when the level has long
        // been set. No absolute loudness has to be known, just that it is not silence, which would
        // make the comparison empty.
        const double steady = monitor.loudness(sound + 1200, sound + 2000);
        QVERIFY2(steady > 0.01, qPrintable(QStringLiteral("steady at %1").arg(steady)));
        // Windows of 100 ms, moved on by 25, so that a short burst cannot hide by being split
        // between two. The last begins 1100 ms in and ends where the reference starts.
        for (qint64 at = sound; at + 100 <= sound + 1200; at += 25) {
            const double window = monitor.loudness(at, at + 100);
            // A start at full volume would come out at about 2.0 times the steady value with the
            // slider in the middle. The limit of 1.2 leaves room for uneven windows but not for
            // that.
            QVERIFY2(window < 1.2 * steady, qPrintable(QStringLiteral("%1 at %2 ms, steady %3")
                                                           .arg(window).arg(at - sound).arg(steady)));
        }
    }

    // A clip of 5 s of picture and 10 s of sound: wherever it is sought or
    // stopped, the last picture stays drawn whole once the picture has
    // ended, the sound plays from the position, the bar moves on, and
    // Stop and Play start again as quickly as any file.
    void pictureEndsFirst_playsOnAnywhere_data()
    {
        // The action is read as a word with an optional percentage: "click 93" presses at 93 % of
        // the bar's width, "drag 60" ends at 60 %. "stop" and "end" carry no number.
        QTest::addColumn<QString>("action");
        QTest::newRow("click at 93 %") << QStringLiteral("click 93");
        QTest::newRow("click at 30 %") << QStringLiteral("click 30");
        QTest::newRow("drag to 60 %") << QStringLiteral("drag 60");
        QTest::newRow("Stop and Play after the picture") << QStringLiteral("stop");
        QTest::newRow("the end, then Play") << QStringLiteral("end");
    }
    void pictureEndsFirst_playsOnAnywhere()
    {
        QFETCH(QString, action);
        SinkMonitor monitor;
        QVERIFY(monitor.recording());
        QVERIFY(choose(media(QStringLiteral("shortpicture.mp4"))));
        QVERIFY(chimed());
        play();
        // The length is that of the longer stream, the sound, so the bar runs to 10000 although
        // the picture ends at 5000.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(form->ProgressBar1->Max() - 10000) < 150, 5000);
        const int width = form->ProgressBar1->width(), length = form->ProgressBar1->Max();
        // The picture numbered so (any number: -1), nothing black over it.
        const auto pictureWhole = [&](int number) {
            const QImage shown = grabWidget(form->Panel1);
            // the grey below the numbers, to each corner
            const auto grey = [&](double x, double y) {
                // The places are given as shares of the area, and the factor width - 1 keeps a
                // share of up to 1 inside the image.
                const int g = qGray(shown.pixel(int(x * (shown.width() - 1)), int(y * (shown.height() - 1))));
                return g > 100 && g < 160;
            };
            // The number alone would not show a black strip beside or below the picture, so five
            // grey points around it are checked as well.
            const int shownNumber = numberShown(shown);
            return (number < 0 ? shownNumber >= 0 : shownNumber == number) && grey(0.02, 0.3) && grey(0.98, 0.3) && grey(0.02, 0.98)
                && grey(0.98, 0.98) && grey(0.5, 0.6);
        };
        qint64 from = 0;
        int expected = 0; // where it plays on from, in ms
        if (action.startsWith(QLatin1String("click")) || action.startsWith(QLatin1String("drag"))) {
            QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 1000, 10000);
            // In whole pixels: at a width of 698, 93 % is 649 and 30 % is 209.
            const int x = width * action.section(QLatin1Char(' '), 1).toInt() / 100;
            barEvent(QEvent::MouseButtonPress, action.startsWith(QLatin1String("drag")) ? width / 10 : x, Qt::LeftButton);
            // Five even moves from a tenth of the width to the goal. At 698 pixels that is from 69
            // to 418, by way of 138 for the first move; the fifth lands exactly on x.
            if (action.startsWith(QLatin1String("drag")))
                for (int step = 1; step <= 5; ++step)
                    drag(width / 10 + (x - width / 10) * step / 5);
            from = monotonicMs();
            barEvent(QEvent::MouseButtonRelease, x, Qt::NoButton);
            // Asks for the file position that belongs to x, so the expectation uses whole pixels
            // as well: 209 of 698 in a 10000 ms clip is about 2994, not 3000.
            expected = int(playback::seekPosition(length, width, x));
        } else {
            // Past the 5000 ms at which the picture ends, with sound still to come. Stop and the
            // end are thus both tried while the last picture is the one standing.
            QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 6500, 15000);
            if (action == QLatin1String("end"))
                QTRY_COMPARE_WITH_TIMEOUT(player().Mode(), mpStopped, 10000);
            else
                QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
            // The pictures are numbered from 0, and 149 is the last one in the 5 s of picture.
            QVERIFY(pictureWhole(149));
            from = monotonicMs();
            play();
        }
        QCOMPARE(player().Mode(), mpPlaying);
        // The sound from where it plays, the bar and the time with it.
        QVERIFY(waitUntil([&] {
            // The share of sound is taken over the first 500 ms, so at least that much must have
            // been recorded after it began.
            monitor.poll();
            const qint64 sound = monitor.soundFrom(from);
            return sound >= 0 && monotonicMs() > sound + 500;
        }, 5000));
        const qint64 sound = monitor.soundFrom(from);
        QVERIFY2(sound - from < scaledMs(600), qPrintable(QStringLiteral("sound %1 ms after").arg(sound - from)));
        // A sound that starts and breaks off again would pass the check of its start, but not this
        // one.
        QVERIFY2(monitor.heardShare(sound, sound + 500) > 0.9, "the sound stops again");
        // expected is 0 after Stop or the end, so here the same check covers a replay from the
        // start and playing on from a seek.
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > expected + 300, 5000);
        // The bar is written by the refresh, so it lags behind the player until the next tick.
        waitTicks(1);
        QVERIFY(form->ProgressBar1->Position() > expected);
        // Past its end, sought or played there: its last picture.
        QVERIFY(expected < 5000 || pictureWhole(149));
        // Stop and Play begin again at the start, in their usual time.
        QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
        from = monotonicMs();
        play();
        QTRY_VERIFY_WITH_TIMEOUT(numberShown(grabWidget(form->Panel1)) > 3, scaledMs(2000));
        QVERIFY(waitUntil([&] {
            monitor.poll();
            return monitor.soundFrom(from) >= 0;
        }, scaledMs(2000)));
        QVERIFY2(monitor.soundFrom(from) - from < scaledMs(600), "the sound after Stop and Play");
    }

    void atTheEnd_playStartsAgain()
    {
        QVERIFY(choose(media(QStringLiteral("short.mp4"))));
        play();
        QTRY_COMPARE_WITH_TIMEOUT(player().Mode(), mpStopped, 15000);
        // The bar must reach its full length. The player stops between two ticks, so the final
        // position arrives with the tick after that.
        QTRY_COMPARE_WITH_TIMEOUT(form->ProgressBar1->Position(), form->ProgressBar1->Max(), 5000);
        play();
        QCOMPARE(player().Mode(), mpPlaying);
        QVERIFY(player().Position() < 500);
    }

    void audioOnly_areaStaysBlack()
    {
        QVERIFY(choose(media(QStringLiteral("audio.ogg"))));
        play();
        // The position has to move first: before Play the area is black in any case, so the check
        // counts only while the file is playing.
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 500, 10000);
        QVERIFY(picture(kBlack));
    }

    void refresh_barAndLabelsFollowPlayback()
    {
        QVERIFY(choose(media(QStringLiteral("av.mp4"))));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(form->ProgressBar1->Max() - 6000) < 150, 5000);
        // 6000 ms as hours, minutes and seconds, with the trailing space that keeps the text off
        // the edge. The position label has its space in front.
        QCOMPARE(form->Label2->text(), QStringLiteral("00:00:06 "));
        QTRY_VERIFY_WITH_TIMEOUT(form->ProgressBar1->Position() > 1000, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(form->Label1->text(), QStringLiteral(" 00:00:02"), 10000);
    }

    // Back from the middle of two hours to half a minute, or played again
    // from the start after a drag past the right end: the bar's blocks shrink
    // to the few pixels of the new position at the next ticks.
    void refresh_barShowsSmallPositions_data()
    {
        QTest::addColumn<bool>("pastTheEnd");
        QTest::newRow("jump back near the start") << false;
        QTest::newRow("drag past the right end") << true;
    }
    void refresh_barShowsSmallPositions()
    {
        QFETCH(bool, pastTheEnd);
        TProgressBar *bar = form->ProgressBar1;
        // Looks at a single pixel at half the bar's height, a share of the way along it. It is
        // exactly the fill colour where a block is drawn.
        const auto greenAt = [&](double share) {
            const QImage image = grabWidget(bar);
            return image.pixelColor(int(bar->width() * share), bar->height() / 2) == QColor(0, 128, 0);
        };
        QVERIFY(choose(media(QStringLiteral("long.mp4"))));
        play();
        // Two hours are 7200000 ms.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(bar->Max() - 7200000) < 2000, 5000);
        const int width = bar->width();
        // A press in the middle fills the bar to 50 %, so the point at 40 % is green and the one
        // at 90 % is not.
        barEvent(QEvent::MouseButtonPress, width / 2, Qt::LeftButton);
        barEvent(QEvent::MouseButtonRelease, width / 2, Qt::NoButton);
        QTRY_VERIFY_WITH_TIMEOUT(greenAt(0.4), scaledMs(3000));
        if (pastTheEnd) {
            barEvent(QEvent::MouseButtonPress, width / 2, Qt::LeftButton);
            // Past the right end the bar shows its full length while playback starts again from 0,
            // so here the next ticks must take down a completely filled bar.
            drag(width + 40);
            barEvent(QEvent::MouseButtonRelease, width + 40, Qt::NoButton);
        } else {
            // Pixel 3 of 698 in two hours is about 30900 ms, half a minute, or less than half a
            // percent of the bar.
            barEvent(QEvent::MouseButtonPress, 3, Qt::LeftButton);
            barEvent(QEvent::MouseButtonRelease, 3, Qt::NoButton);
        }
        waitTicks(1);
        // Holds for both rows: about 31 s after the jump back, and near 0 after the drag past the
        // end.
        QVERIFY(player().Position() < 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!greenAt(0.4) && !greenAt(0.9), scaledMs(1500));
        QCOMPARE(player().Mode(), mpPlaying);
    }

    // A picture that stands still, paused or at the end, fills the area
    // again at its new size.
    void refresh_refitsThePictureAfterResize_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("toTheEnd");
        QTest::newRow("paused") << "av.mp4" << kRed << false;
        QTest::newRow("at the end") << "short.mp4" << kGreen << true;
    }
    void refresh_refitsThePictureAfterResize()
    {
        QFETCH(QString, file);
        QFETCH(QColor, colour);
        QFETCH(bool, toTheEnd);
        QVERIFY(choose(media(file)));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(picture(colour), 10000);
        if (toTheEnd)
            QTRY_COMPARE_WITH_TIMEOUT(player().Mode(), mpStopped, 15000);
        else
            QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        form->resize(900, 650);
        // 650 less the 68 pixels of the lower strips leaves 582.
        QTRY_COMPARE(form->Panel1->size(), QSize(900, 582));
        QTRY_VERIFY_WITH_TIMEOUT(picture(colour), scaledMs(1500));
        if (toTheEnd)
            return;
        // Playing on never shows the picture at the size before.
        play();
        // Grabs as often as it can for 700 ms, since a picture at the old size might show for a
        // single frame and would be missed by one look.
        for (const qint64 until = monotonicMs() + 700; monotonicMs() < until; QTest::qWait(3))
            QVERIFY(picture(colour));
        QCOMPARE(player().Mode(), mpPlaying);
    }

    // Refitted after a resize while paused, the picture is still the one
    // shown, also where the decoder ran ahead of it (AV1).
    void refresh_refitsTheSamePictureWhilePaused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("H.264") << QStringLiteral("numbered.mp4");
        QTest::newRow("AV1, decoded ahead") << QStringLiteral("numbered-av1.mkv");
    }
    void refresh_refitsTheSamePictureWhilePaused()
    {
        QFETCH(QString, file);
        QVERIFY(choose(media(file)));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 2000, 10000);
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        QCOMPARE(player().Mode(), mpPaused);
        // No picture has the number -2, so the first reading cannot count as steady. It takes two
        // equal, readable numbers in a row.
        int shown = -2;
        const auto steady = [&] {
            const int n = numberShown(grabWidget(form->Panel1));
            const bool same = n >= 0 && n == shown;
            shown = n;
            return same;
        };
        QTRY_VERIFY_WITH_TIMEOUT(steady(), scaledMs(3000));
        // steady() overwrites shown with each reading, so the number from before the resize is
        // kept aside for the comparison at the end.
        const int before = shown;
        form->resize(900, 650);
        QTRY_COMPARE(form->Panel1->size(), QSize(900, 582));
        // The clip is grey below its boxes: so is the whole area once refitted.
        const auto fitted = [&] {
            const QImage image = grabWidget(form->Panel1);
            // Only the lower three quarters are compared, as the numbers are drawn above them. The
            // tolerance of 24 allows for small deviations from the middle grey.
            return filledWith(image.copy(0, image.height() / 4, image.width(), image.height() * 3 / 4),
                              QColor(128, 128, 128), 24);
        };
        QTRY_VERIFY_WITH_TIMEOUT(fitted(), scaledMs(1500));
        QTRY_VERIFY_WITH_TIMEOUT(steady(), scaledMs(1500));
        QCOMPARE(shown, before);
    }

    // Play's open fits its first picture to the area without decoding it
    // again, also where the decoder runs ahead of the sink (AV1).
    void play_firstPictureDecodedOnce_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("H.264") << QStringLiteral("numbered.mp4");
        QTest::newRow("AV1, decoded ahead") << QStringLiteral("numbered-av1.mkv");
    }
    void play_firstPictureDecodedOnce()
    {
        QFETCH(QString, file);
        // The probe callback is a plain function pointer and can capture nothing, so the counters
        // are static. They are atomic because pads deliver their events on streaming threads, and
        // they are set back for each row because statics outlive it.
        static std::atomic<int> flushes, decoders;
        flushes = decoders = 0;
        // Installed before Play, so that it sees the decoder as the open plugs it in, ahead of the
        // first data.
        ElementAddedHook hook([](GstElement *element) {
            if (!decoder::isOwn(element))
                return;
            ++decoders;
            GstPad *pad = gst_element_get_static_pad(element, "sink");
            // Flush events are not part of the ordinary downstream probe and have to be asked for
            // by their own type.
            gst_pad_add_probe(
                pad, GST_PAD_PROBE_TYPE_EVENT_FLUSH,
                [](GstPad *, GstPadProbeInfo *info, gpointer) {
                    // A flush comes as a start and a stop. Counting the start alone makes one
                    // flush count once.
                    flushes += GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_START;
                    return GST_PAD_PROBE_OK;
                },
                nullptr, nullptr);
            // Gives back the reference obtained with the pad; the probe stays on the pad without
            // it.
            gst_object_unref(pad);
        });
        const bool chosen = choose(media(file));
        if (chosen)
            play();
        // The hook comes off before the first check that could leave the test early.
        hook.remove();
        QVERIFY(chosen);
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 1000, 10000);
        QVERIFY(numberShown(grabWidget(form->Panel1)) > 0);
        // No flush counts only where our decoder was watched.
        QVERIFY2(decoders.load() > 0, "none of our decoders plugged");
        QCOMPARE(flushes.load(), 0);
    }

    void refresh_appliesTheSliderOnlyWithMediaOpen()
    {
        const auto ours = [] { return sinkInputsOf(QCoreApplication::applicationPid()); };
        const auto at = [&](int p) {
            // Exactly one stream, and both its channels at the slider's level. VolumeLevel()
            // answers on a scale of 65535, hence the division to compare it with the server's
            // linear value.
            const QList<SinkInput> s = ours();
            return s.size() == 1 && qAbs(s[0].linear[0] - VolumeLevel(p) / 65535.0) < 0.002
                   && qAbs(s[0].linear[1] - VolumeLevel(p) / 65535.0) < 0.002;
        };
        // Set while nothing is open, when there is no stream to set. The level must then arrive
        // after Play without another movement of the slider.
        form->TrackBar1->setValue(20);
        QVERIFY(choose(media(QStringLiteral("av.mp4"))));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(at(20), scaledMs(3000));
        form->TrackBar1->setValue(80);
        QTRY_VERIFY_WITH_TIMEOUT(at(80), scaledMs(1500));
        form->TrackBar1->setValue(0);
        QTRY_VERIFY_WITH_TIMEOUT(at(0), scaledMs(1500));
        QCOMPARE(player().Mode(), mpPlaying);
    }

    void seek_dragPlaysFromThePointer_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("playing") << "playing";
        QTest::newRow("paused") << "paused";
        QTest::newRow("stopped") << "stopped";
    }
    void seek_dragPlaysFromThePointer()
    {
        QFETCH(QString, before);
        QVERIFY(choose(media(QStringLiteral("av.mp4"))));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(form->ProgressBar1->Max() - 6000) < 150, 5000);
        if (before == QLatin1String("paused"))
            QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        if (before == QLatin1String("stopped"))
            QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
        const int width = form->ProgressBar1->width();
        // Pressed at a quarter and dragged to the middle. With an even width of 698, 349 pixels
        // are exactly half, so the bar can be compared with Max() / 2 without a tolerance.
        barEvent(QEvent::MouseButtonPress, width / 4, Qt::LeftButton);
        drag(width / 2);
        const int middle = form->ProgressBar1->Max() / 2;
        QCOMPARE(form->ProgressBar1->Position(), middle);
        // Whatever the state before, the drag itself starts playback; it does not wait for the
        // button to be released.
        QCOMPARE(player().Mode(), mpPlaying);
        QVERIFY(qAbs(player().Position() - middle) < 300);
        barEvent(QEvent::MouseButtonRelease, width / 2, Qt::NoButton);
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > middle + 300, 10000);
        // A movement without the button does nothing.
        const int now = player().Position();
        // Taken for a drag, pixel 10 would mean about 86 ms in a 6000 ms clip, far below the
        // position reached by now.
        barEvent(QEvent::MouseMove, 10, Qt::NoButton);
        QVERIFY(player().Position() >= now);
    }

    // Drags of every kind, each from playing, paused or stopped: during the
    // drag the picture follows the pointer, after the release it plays on.
    void seek_everyDragPlaysOn_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("with sound") << "moving.mp4";
        QTest::newRow("no sound") << "bframes.mp4";
    }
    void seek_everyDragPlaysOn()
    {
        QFETCH(QString, file);
        QVERIFY(choose(media(file)));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(form->ProgressBar1->Max() > 7000, 5000);
        const int width = form->ProgressBar1->width(), length = form->ProgressBar1->Max();
        // The number of the picture at a place on the bar, at 30 pictures a second: 2000 ms gives
        // 60.
        const auto frameAt = [&](int x) { return int(playback::seekPosition(length, width, x) * 30 / 1000); };
        // A fixed seed, so every run makes the same drags and a failing "drag n" can be found
        // again.
        QRandomGenerator random(23);
        for (int n = 0; n < 30; ++n) {
            const QString where = QStringLiteral("drag %1").arg(n);
            // The remainder picks the state the drag starts from: 0 playing, 1 paused, 2 stopped.
            if (n % 3 == 1)
                QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
            if (n % 3 == 2)
                QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
            // Short forward moves are steps, long ones and backward ones seeks;
            // the last second is left out so that every drag has time to play.
            const int last = width * (length - 1500) / length;
            // last leaves out the final 1500 ms. For an 8000 ms clip on 698 pixels it is 567, and
            // the press falls on 0 to 566.
            int x = random.bounded(last);
            barEvent(QEvent::MouseButtonPress, x, Qt::LeftButton);
            QImage before = grabWidget(form->Panel1);
            for (int moves = 1 + random.bounded(8); moves > 0; --moves) {
                // Two times in three a short step of 1 to 4 pixels forward, held at last;
                // otherwise a jump to anywhere, backwards included. This mixes the two ways of
                // moving within one drag.
                const int to = random.bounded(3) ? qMin(last, x + 1 + random.bounded(4)) : random.bounded(last);
                drag(to);
                QVERIFY2(qAbs(player().Position() - form->ProgressBar1->Position()) < 300, qPrintable(where));
                const QImage shown = grabWidget(form->Panel1);
                // Playing on may have drawn the next frame meanwhile; a picture
                // 200 frames on is the same ball again.
                const int apart = qAbs(frameAt(to) - frameAt(x));
                // Pictures closer than three apart are not compared, as the difference could have
                // been made by playing on. 200 apart they look the same even when the seek worked.
                if (apart >= 3 && apart % 200 != 0)
                    QVERIFY2(shown != before, qPrintable(where + QStringLiteral(": the picture stands")));
                before = shown;
                x = to;
            }
            barEvent(QEvent::MouseButtonRelease, x, Qt::NoButton);
            const int released = player().Position();
            const QImage atRelease = grabWidget(form->Panel1);
            // Both must happen: a position that runs on over a frozen picture, or a picture that
            // changes once without the time advancing, would not count as playing.
            QVERIFY2(waitUntil([&] { return player().Position() > released + 300 && grabWidget(form->Panel1) != atRelease; },
                               5000),
                     qPrintable(where + QStringLiteral(": playback stands")));
        }
    }

    // The sound server's time leaps in the middle of a drag (as libpulse
    // 16.1's does after a quick pause and play): the picture is never black
    // and moves on after the release, the subtitle on screen stays, and the
    // position goes on.
    void seek_soundClockLeapsDuringADrag_playsOn_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("subtitled");
        QTest::addColumn<bool>("backwards"); // a seek at every move, else steps
        QTest::newRow("moving picture, steps") << QStringLiteral("numbered.mp4") << false << false;
        QTest::newRow("moving picture, seeks") << QStringLiteral("numbered.mp4") << false << true;
        QTest::newRow("a subtitle all along") << QStringLiteral("subtitled.mkv") << true << false;
    }
    void seek_soundClockLeapsDuringADrag_playsOn()
    {
        QFETCH(QString, file);
        QFETCH(bool, subtitled);
        QFETCH(bool, backwards);
        // White text over the blue picture.
        const auto text = [](const QImage &image) {
            // Counts pixels that are bright in both red and green. The blue picture has little of
            // either, so what counts is the white of the letters; more than 30 of them mean that
            // the text is there.
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    n += qRed(image.pixel(x, y)) > 160 && qGreen(image.pixel(x, y)) > 160;
            return n;
        };
        SinkMonitor monitor;
        QVERIFY(monitor.recording());
        QVERIFY(choose(media(file)));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 1000, 10000);
        if (subtitled)
            QTRY_VERIFY_WITH_TIMEOUT(text(grabWidget(form->Panel1)) > 30, 5000);
        QVERIFY(chimed());
        const int width = form->ProgressBar1->width();
        struct Leap
        {
            // A failing check leaves the test at once, so the destructor ends the leap. Otherwise
            // the tests after it would run with a leaping clock.
            ~Leap() { SoundClock::leapForTest(false); }
        } leap;
        // Watched from another connection: a pause of the program's own
        // thread shows too.
        ScreenWatcher watcher(form->Panel1->winId());
        // Both ways stay inside the bar at 698 pixels: backwards from 523 in 80 moves of 3 pixels
        // to 283, forwards from 34 in 20 moves of 2 to 74.
        int x = backwards ? width * 3 / 4 : width / 20;
        barEvent(QEvent::MouseButtonPress, x, Qt::LeftButton);
        const qint64 pressed = monotonicMs();
        for (int move = 0; move < (backwards ? 80 : 20); ++move) {
            // The first five moves run on the normal clock, so the leap falls into a drag already
            // under way. It stays on through the release and until the test ends.
            if (move == 5)
                SoundClock::leapForTest(true);
            drag(x += backwards ? -width / 200 : 2);
            QTest::qWait(37);
        }
        barEvent(QEvent::MouseButtonRelease, x, Qt::NoButton);
        const qint64 released = monotonicMs();
        const int from = player().Position();
        int withoutText = 0;
        while (monotonicMs() < released + 1500) {
            // The first 500 ms after the release are left out of the count; from then on a single
            // grab without the text fails the test.
            withoutText += subtitled && monotonicMs() > released + 500 && text(grabWidget(form->Panel1)) <= 30;
            monitor.poll();
            QTest::qWait(5);
        }
        monitor.poll();
        const QList<ScreenWatcher::Seen> seen = watcher.stop();
        QString told;
        int blackSeen = 0, changes = 0;
        qint64 longestStill = 0;
        for (int i = 0; i < seen.size(); ++i) {
            told += QStringLiteral("%1 ms: %2%3, ").arg(seen[i].ms - pressed).arg(seen[i].number)
                        .arg(seen[i].black ? QStringLiteral(" black") : QString());
            // Black is counted over the whole watch, from before the press on, while changes and
            // standstills are counted after the release.
            blackSeen += seen[i].black;
            if (i > 0 && seen[i].ms > released)
                ++changes;
            // How long a picture stood: until the next one, or for the last one until now.
            const qint64 next = i + 1 < seen.size() ? seen[i + 1].ms : monotonicMs();
            if (next > released)
                longestStill = std::max(longestStill, next - std::max(seen[i].ms, released));
        }
        QVERIFY2(blackSeen == 0, qPrintable(told));
        if (subtitled)
            QCOMPARE(withoutText, 0);
        else
            QVERIFY2(changes >= 20 && longestStill < scaledMs(250),
                     qPrintable(QStringLiteral("%1 pictures after the release, still for %2 ms: %3")
                                    .arg(changes).arg(longestStill).arg(told)));
        if (!subtitled) {
            // Its sound is back soon after the release, and plays on.
            const qint64 back = monitor.soundFrom(released);
            const double after = back < 0 ? 0.0 : monitor.heardShare(back, released + 1500);
            QVERIFY2(back >= 0 && back - released <= scaledMs(300) && after >= 0.95,
                     qPrintable(QStringLiteral("sound from %1 ms after the release, then %2 of the time")
                                    .arg(back < 0 ? -1 : back - released).arg(after, 0, 'f', 2)));
        }
        // At least 1500 ms have passed since the release, so 1000 allows for a slow restart but
        // not for a position that stands.
        QVERIFY(player().Position() > from + 1000);
        QCOMPARE(player().Mode(), mpPlaying);
    }

    void seek_pastTheEnds()
    {
        QVERIFY(choose(media(QStringLiteral("av.mp4"))));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(form->ProgressBar1->Max() - 6000) < 150 && player().Position() > 1500, 10000);
        barEvent(QEvent::MouseButtonPress, 300, Qt::LeftButton);
        // Left of the bar counts as its start, so the position must be 0 and not negative.
        drag(-80);
        QCOMPARE(form->ProgressBar1->Position(), 0);
        QCOMPARE(player().Mode(), mpPlaying);
        QVERIFY(player().Position() < 300);
        // Past the right end: the length, and Play rewinds from there.
        drag(form->ProgressBar1->width() + 100);
        // The bar and the player part here on purpose: the bar stands at the length, while the
        // player has already begun again near 0.
        QCOMPARE(form->ProgressBar1->Position(), form->ProgressBar1->Max());
        QCOMPARE(player().Mode(), mpPlaying);
        QVERIFY(player().Position() < 300);
        barEvent(QEvent::MouseButtonRelease, 0, Qt::NoButton);
    }

    void seek_plainPressSeeks()
    {
        QVERIFY(choose(media(QStringLiteral("av.mp4"))));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(form->ProgressBar1->Max() - 6000) < 150, 5000);
        // Pixel 523 of 698 is about 4496 ms of 6000, close to the 4500 expected; the 300 ms also
        // cover playing on after the seek.
        const int x = form->ProgressBar1->width() * 3 / 4;
        barEvent(QEvent::MouseButtonPress, x, Qt::LeftButton);
        barEvent(QEvent::MouseButtonRelease, x, Qt::NoButton);
        QVERIFY(qAbs(player().Position() - form->ProgressBar1->Max() * 3 / 4) < 300);
        QCOMPARE(player().Mode(), mpPlaying);
    }

    // A stream nothing decodes: VP9 in AVI, unknown to GStreamer's AVI
    // reader, and H.264 with every decoder of it ranked out, as where its
    // plugin is not installed. The sound plays, and one box names what is
    // missing.
    void missingDecoder_oneBoxAndTheRestPlays_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("unranked"); // caps whose decoders are ranked out
        QTest::addColumn<QString>("named");
        QTest::newRow("unknown to the reader") << QStringLiteral("vp9.avi") << QString() << QStringLiteral("video/x-avi-unknown");
        QTest::newRow("known, no decoder") << QStringLiteral("moving.mp4") << QStringLiteral("video/x-h264")
                                           << QStringLiteral("H.264");
    }
    void missingDecoder_oneBoxAndTheRestPlays()
    {
        QFETCH(QString, file);
        QFETCH(QString, unranked);
        QFETCH(QString, named);
        // Ranks of 0 are never autoplugged; each is given back at the end.
        QList<std::pair<GstPluginFeature *, guint>> ranks;
        // Ranks belong to the registry of the whole process. The guard puts them back on every way
        // out, a failed check included, so that later tests have their decoders again.
        const auto restore = qScopeGuard([&] {
            for (const auto &[feature, rank] : ranks) {
                gst_plugin_feature_set_rank(feature, rank);
                gst_object_unref(feature);
            }
        });
        if (!unranked.isEmpty()) {
            GstCaps *caps = gst_caps_from_string(unranked.toLatin1().constData());
            // Lists decoders of every rank. Those already at 0 are left out below, since they
            // would not be plugged anyway and need no restoring.
            GList *decoders = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_NONE);
            for (GList *l = decoders; l; l = l->next) {
                auto *factory = GST_ELEMENT_FACTORY(l->data);
                if (gst_element_factory_can_sink_any_caps(factory, caps) && gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)) > 0) {
                    // The list drops its references when it is freed, so each factory kept for
                    // restoring is given one of its own. restore returns it after setting the
                    // rank.
                    ranks.append({GST_PLUGIN_FEATURE(gst_object_ref(factory)), gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory))});
                    gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory), GST_RANK_NONE);
                }
            }
            gst_plugin_feature_list_free(decoders);
            gst_caps_unref(caps);
            // If no decoder had been ranked out, the file would play normally and the row would
            // not try what it is named for.
            QVERIFY(!ranks.isEmpty());
        }
        BoxSeen box;
        watchBoxes(box);
        QVERIFY(choose(media(file)));
        play();
        QTRY_COMPARE_WITH_TIMEOUT(box.count, 1, 10000);
        QVERIFY2(box.text.contains(named), qPrintable(box.text));
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 500, 10000);
        QCOMPARE(player().Mode(), mpPlaying);
        QVERIFY(picture(kBlack));
        // Pausing and playing on must not report the missing decoder a second time; the two ticks
        // give a late box the chance to show.
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        play();
        waitTicks(2);
        QCOMPARE(box.count, 1);
        QCOMPARE(player().Mode(), mpPlaying);
    }

    // A file whose picture the output refuses (here our scaler, made to
    // refuse the stream's caps while the first file opens) plays without
    // it, and one box says so; the next file has its picture.
    void pictureRefused_oneBox_theNextFileHasItsPicture()
    {
        BoxSeen box;
        watchBoxes(box);
        ElementAddedHook hook([](GstElement *element) {
            // An element need not come from a factory, so null is checked first. The factory is
            // lent, not referenced, and nothing is released here.
            GstElementFactory *factory = gst_element_get_factory(element);
            if (!factory || !g_str_equal(GST_OBJECT_NAME(factory), "vpscaler"))
                return;
            GstPad *pad = gst_element_get_static_pad(element, "sink");
            gst_pad_add_probe(
                pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                [](GstPad *pad, GstPadProbeInfo *info, gpointer) {
                    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_CAPS)
                        return GST_PAD_PROBE_OK;
                    GstElement *scaler = GST_ELEMENT(GST_OBJECT_PARENT(pad));
                    // Posts the error in the scaler's own name, with the default text for its
                    // code, as an element does when it cannot agree on a format. Dropping the
                    // event then keeps the caps from reaching it.
                    GST_ELEMENT_ERROR(scaler, CORE, NEGOTIATION, (nullptr), ("refused by the test"));
                    return GST_PAD_PROBE_DROP;
                },
                nullptr, nullptr);
            gst_object_unref(pad);
        });
        const bool chosen = choose(media(QStringLiteral("av.mp4")));
        if (chosen)
            play();
        // Taken off before the second file is opened, so that file's scaler gets its caps.
        hook.remove();
        QVERIFY(chosen);
        QTRY_COMPARE_WITH_TIMEOUT(box.count, 1, 10000);
        // The expected text is made from the same domain and code as the error posted above, so it
        // follows any change of wording.
        QCOMPARE(box.text, gstsession::errorText(GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION));
        QTRY_VERIFY_WITH_TIMEOUT(player().Position() > 300, 10000);
        QCOMPARE(player().Mode(), mpPlaying);
        QVERIFY(picture(kBlack));
        QVERIFY(choose(media(QStringLiteral("av.mp4"))));
        play();
        QTRY_VERIFY_WITH_TIMEOUT(picture(kRed), 10000);
        QCOMPARE(box.count, 1);
    }

    void seek_withoutMedia_oneBoxAndTheBarKeepsItsPosition()
    {
        BoxSeen box;
        watchBoxes(box);
        QVERIFY(choose(media(QStringLiteral("text.avi"))));
        play();
        QTRY_COMPARE_WITH_TIMEOUT(box.count, 1, 10000);
        // No media is open after the first box, so the press cannot seek and raises the second
        // one.
        barEvent(QEvent::MouseButtonPress, 349, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(box.count, 2, 5000);
        QCOMPARE(box.text, QStringLiteral("No MCI device open."));
        // The range is still 100 because no length was ever read: 349 of 698 pixels give 50. The
        // refused seek leaves the bar at the pointer.
        QCOMPARE(form->ProgressBar1->Position(), qRound(349 * 100.0 / form->ProgressBar1->width()));
        // The refresh keeps running with a file name set and nothing open, and must not add a box
        // of its own.
        waitTicks(2);
        QCOMPARE(box.count, 2);
    }
};

// The moc file is included after the class because Q_OBJECT is used in this source and not in a
// header.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
