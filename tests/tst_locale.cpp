// On a Russian desktop: what comes from the system (Qt's own texts, the C
// library's and GStreamer's error texts) speaks Russian; the window's own
// texts stay as they are. In the C locale the system's texts are English.
#include "app/TForm2.h"
#include "app/translations.h"
#include "app/widgets.h"
#include "support.h"
#include "windowdriver.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QProcess>
#include <QtTest>
#include <clocale>

// Drives the player's window on a Russian desktop and compares the texts it shows with those that
// Qt, the C library and GStreamer supply. The Qt translations go in once, before the first test;
// then every test gets a newly opened window and an empty record of message boxes. Cleanup closes
// the window and puts the process locale back to the environment's, because the error tests change
// it for the whole process. One test works from outside instead: it starts the player as a process
// of its own and reads its window titles through xdotool.
class TestLocale : public QObject, WindowFixture
{
    Q_OBJECT
    BoxSeen boxes;

private slots:
    void initTestCase()
    {
        // A null locale changes nothing and returns the current setting, which Qt's application
        // object took from the environment when it was made.
        const char *messages = std::setlocale(LC_MESSAGES, nullptr);
        QVERIFY2(messages && QByteArray(messages).startsWith("ru_RU"),
                 "no ru_RU.UTF-8 locale: the test setup makes it where it is missing");
        // As the program's start-up does (program_opensItsDialogInRussian).
        installQtTranslations();
    }
    void init()
    {
        boxes = BoxSeen();
        open();
        // A failed check inside open() leaves that function alone, not init(), so the failure is
        // asked for here before ui is used.
        if (!QTest::currentTestFailed())
            ui->watchBoxes(boxes);
    }
    void cleanup()
    {
        close();
        std::setlocale(LC_ALL, "");
    }

    void windowTexts_stayAsTheyAre()
    {
        QCOMPARE(form->BitBtn1->text(), QStringLiteral("Play"));
        QCOMPARE(form->BitBtn4->text(), QStringLiteral("Открыть"));
        QCOMPARE(form->Label3->text(), QStringLiteral("Громкость"));
    }

    void openDialog_speaksRussian()
    {
        QStringList buttons;
        QVERIFY(ui->choose(QString(), nullptr, [&](QFileDialog *dialog) {
            for (QAbstractButton *b : dialog->findChild<QDialogButtonBox *>()->buttons())
                buttons << b->text().remove(QLatin1Char('&'));
        }));
        // The order of a button box follows the desktop's layout rules; sorted by code, "Открыть"
        // comes before "Отмена", since к is below м.
        buttons.sort();
        QCOMPARE(buttons, (QStringList{QStringLiteral("Открыть"), QStringLiteral("Отмена")}));
    }

    // The program itself, as it starts: its dialog's title is Qt's own text,
    // in Russian only where the program put Qt's translations in.
    void program_opensItsDialogInRussian()
    {
        // If a check below fails and returns early, QProcess's destructor kills the program, so no
        // player window stays for later tests.
        QProcess player;
        player.setProgram(QString::fromLocal8Bit(qgetenv("VP_PLAYER")));
        player.setProcessChannelMode(QProcess::ForwardedChannels);
        player.start();
        QVERIFY(player.waitForStarted());
        QStringList shown;
        QVERIFY(waitUntil([&] { return (shown = playerWindows()).size() == 1; }, 15000));
        const QString w = shown.first();
        QTRY_COMPARE_WITH_TIMEOUT(xdotool({"getwindowname", w}), QStringLiteral("Видеоплеер"), 5000);
        xdotool({"mousemove", "--window", w, "280", "438", "click", "1"}); // Open
        QVERIFY(waitUntil([&] { return (shown = playerWindows()).size() == 2; }, 10000));
        // With the main window's id taken out, what is left is the dialog, in whatever order the
        // two were listed.
        shown.removeAll(w);
        QCOMPARE(xdotool({"getwindowname", shown.first()}), QStringLiteral("Открыть"));
        player.terminate();
        QVERIFY(player.waitForFinished(15000));
    }

    void errors_inTheSystemLanguage_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        // "" is the user's locale, from LANG.
        QTest::newRow("missing, Russian") << QByteArray("") << "no such clip.mp4" << "Нет такого файла или каталога.";
        QTest::newRow("unknown type, Russian") << QByteArray("") << "text.avi" << "Не удалось определить тип потока.";
        QTest::newRow("nothing to play, Russian") << QByteArray("") << "subtitles-only.mkv"
                                                  << "Файл не содержит воспроизводимых потоков.";
        QTest::newRow("missing, C") << QByteArray("C.UTF-8") << "no such clip.mp4" << "No such file or directory.";
        QTest::newRow("unknown type, C") << QByteArray("C.UTF-8") << "text.avi" << "Could not determine type of stream.";
    }
    void errors_inTheSystemLanguage()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, file);
        QFETCH(QString, text);
        // setlocale returns null for a locale that is not installed, which fails the row here
        // rather than at a puzzling text.
        QVERIFY(std::setlocale(LC_ALL, locale.constData()));
        QVERIFY(ui->choose(media(file)));
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.count, 1, 10000);
        QCOMPARE(boxes.text, text);
    }
};

QTEST_MAIN(TestLocale)
#include "tst_locale.moc"
