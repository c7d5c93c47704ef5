#include "windowdriver.h"

#include "app/TForm2.h"
#include "app/widgets.h"
#include "media/TMediaPlayer.h"
#include "support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

bool waitUntil(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qSleep(5);
    }
    return true;
}

namespace {

// Runs `action` on the next modal widget of type T once it shows, and again
// every 100 ms while that widget stays open (the file dialog may still be
// loading its folder when it first shows, and reset what was typed).
template <typename T> QTimer *onModal(std::function<void(T *, bool)> action)
{
    auto *poll = new QTimer;
    poll->setInterval(100);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action, seen = QPointer<T>(), started = false, tries = 0]() mutable {
        auto *w = qobject_cast<T *>(QApplication::activeModalWidget());
        if (started && (!seen || w != seen)) {
            poll->stop();
            poll->deleteLater();
            return;
        }
        if (w && w->isVisible()) {
            const bool first = !started;
            started = true;
            seen = w;
            action(w, first);
        }
        if (++tries > 300) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start();
    return poll;
}

} // namespace

void WindowFixture::open()
{
    CurrentFile.clear();
    form = std::make_unique<TForm2>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // Framed, as the X server says: Qt's own frame geometry can lag behind
    // the window manager's reparenting on a loaded machine.
    QVERIFY(waitUntil([&] { return isFramedTopLevel(form->winId()); }, 15000));
    ui = std::make_unique<WindowDriver>(*form);
}

void WindowFixture::close()
{
    ui.reset();
    form.reset();
}

bool WindowDriver::above()
{
    return netWmState(m_form.winId()).contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
}

bool WindowDriver::choose(const QString &path, bool *aboveWhileOpen, const std::function<void(QFileDialog *)> &look)
{
    bool seen = false, wasAbove = true;
    QPointer<QTimer> poll = onModal<QFileDialog>([&seen, &wasAbove, &look, path, this](QFileDialog *dialog, bool first) {
        seen = true;
        if (first)
            wasAbove = !waitUntil([&] { return !above(); });
        if (first && look)
            look(dialog);
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        edit->setText(path);
        // Return would go to the completer's popup when it shows.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    // One click brings the dialog; it may show only once the click has
    // returned, and it has closed before this returns.
    QTest::mouseClick(m_form.BitBtn4, Qt::LeftButton);
    const bool done = waitUntil([&] { return seen; }, 10000)
                      && waitUntil([] { return !qobject_cast<QFileDialog *>(QApplication::activeModalWidget()); }, 10000);
    delete poll; // nothing may act on a later dialog
    if (aboveWhileOpen)
        *aboveWhileOpen = wasAbove;
    return done;
}

void WindowDriver::watchBoxes(BoxSeen &seen)
{
    auto *poll = new QTimer(&m_form);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [this, &seen] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); box && box->isVisible()) {
            ++seen.count;
            ++seen.byFile[m_form.MediaPlayer1->FileName()];
            seen.lastShown = std::chrono::steady_clock::now();
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.icon = box->icon();
            seen.aboveWhileOpen = !waitUntil([&] { return !above(); });
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll->start();
}
