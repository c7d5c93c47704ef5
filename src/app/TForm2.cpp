/*
 * Builds the window and turns user input into playback calls. A button click, a mouse move on the
 * bar or a tick of the 500 ms timer enters a slot, which hands runHandler a lambda that calls a
 * playback function with the media player and, for some, the form itself as the view. Through the
 * view overrides at the end, that code can reach the widgets. Separately, show, move and resize
 * events lead to fitToFrame, which sets the minimum size and centres the window once its frame is
 * known.
 */
#include "TForm2.h"
#include "ui_TForm2.h"

#include "errordisplay.h"
#include "media/TMediaPlayer.h"
#include "playback/timetext.h"
#include "topmost.h"
#include "widgets.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QScreen>
#include <QTimer>

TForm2 *Form2 = nullptr;

namespace {
constexpr QSize kMinimumOuter(550, 500);
}

TForm2::TForm2(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint
                          | Qt::WindowStaysOnTopHint),
      m_ui(new Ui::TForm2)
{
    // The creation handler reaches the video area through Form2.
    Form2 = this;
    // Only the video area has a native window; its siblings need none.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    m_ui->setupUi(this);
    Panel1 = m_ui->Panel1;
    Panel2 = m_ui->Panel2;
    MediaPlayer1 = new TMediaPlayer(this);
    ProgressBar1 = m_ui->ProgressBar1;
    Timer1 = new QTimer(this);
    OpenDialog1 = new TOpenDialog(this);
    Panel3 = m_ui->Panel3;
    Label1 = m_ui->Label1;
    Label2 = m_ui->Label2;
    Panel4 = m_ui->Panel4;
    TrackBar1 = m_ui->TrackBar1;
    Label3 = m_ui->Label3;
    BitBtn2 = m_ui->BitBtn2;
    BitBtn1 = m_ui->BitBtn1;
    BitBtn3 = m_ui->BitBtn3;
    BitBtn4 = m_ui->BitBtn4;

    setAutoFillBackground(true);

    // Green blocks on the desktop colour.
    QPalette bar = ProgressBar1->palette();
    bar.setColor(QPalette::Highlight, QColor(0, 128, 0));
    bar.setColor(QPalette::Window, Qt::black);
    ProgressBar1->setPalette(bar);

    for (QWidget *w : {static_cast<QWidget *>(Panel2), static_cast<QWidget *>(Panel3),
                       static_cast<QWidget *>(Panel4), static_cast<QWidget *>(Label1),
                       static_cast<QWidget *>(Label2), static_cast<QWidget *>(Label3)})
        w->setFocusPolicy(Qt::NoFocus);
    for (QPushButton *b : {BitBtn1, BitBtn2, BitBtn3, BitBtn4}) {
        b->setFocusPolicy(Qt::StrongFocus);
        b->setAutoDefault(false);
    }
    resize(698, 490);

    connect(BitBtn1, &QPushButton::clicked, this, &TForm2::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TForm2::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TForm2::BitBtn3Click);
    connect(BitBtn4, &QPushButton::clicked, this, &TForm2::BitBtn4Click);
    connect(ProgressBar1, &TProgressBar::mouseMoved, this, &TForm2::ProgressBar1MouseMove);
    connect(Timer1, &QTimer::timeout, this, &TForm2::Timer1Timer);

    preloadMediaWhenShown(this);
    readTimeSeparator();
    TrackBar1->setFocus();
    // Uses Form2, MediaPlayer1 and Panel1, so it must follow their assignment. The timer starts
    // last, when the separator has been read too.
    FormCreate();
    Timer1->start(500);
}

TForm2::~TForm2()
{
    // Left to its parent, the player would be deleted with the other children in the base
    // destructor, after this body. Deleting it here also takes it off the parent's list, so it is
    // not deleted twice.
    Timer1->stop();
    // The player lets go of the video area before the area goes.
    delete MediaPlayer1;
    MediaPlayer1 = nullptr;
    // Frees only the struct of pointers; the widgets in it are children of the form.
    delete m_ui;
    // If another form has since taken over the pointer, it is left alone.
    if (Form2 == this)
        Form2 = nullptr;
}

void TForm2::FormCreate()
{
    runHandler(this, [] { playback::bindDisplay(*Form2->MediaPlayer1, Form2->Panel1); });
}

// Leaves its argument as it came, so the true set in closeEvent stands and the close is accepted.
void TForm2::FormCloseQuery(bool &)
{
    QCoreApplication::quit();
}

void TForm2::closeEvent(QCloseEvent *e)
{
    bool canClose = true;
    FormCloseQuery(canClose);
    e->setAccepted(canClose);
}

void TForm2::BitBtn1Click()
{
    runHandler(this, [this] { playback::play(*MediaPlayer1, *this); });
}

void TForm2::BitBtn2Click()
{
    runHandler(this, [this] { playback::pause(*MediaPlayer1); });
}

void TForm2::BitBtn3Click()
{
    runHandler(this, [this] { playback::stop(*MediaPlayer1); });
}

void TForm2::BitBtn4Click()
{
    runHandler(this, [this] { playback::open(*MediaPlayer1, *this); });
}

void TForm2::Timer1Timer()
{
    runHandler(this, [this] { playback::refresh(*MediaPlayer1, *this); });
}

// Passes on whether the left button is among those held; the other buttons are dropped.
void TForm2::ProgressBar1MouseMove(Qt::MouseButtons Shift, int X)
{
    runHandler(this, [&] { playback::seek(*MediaPlayer1, *this, Shift.testFlag(Qt::LeftButton), X); });
}

void TForm2::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LocaleChange)
        readTimeSeparator();
    QWidget::changeEvent(e);
}

void TForm2::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (!m_placed) {
        // Once, before the window is first seen: centred on the whole desktop.
        m_placed = true;
        // The geometry spans all screens of the virtual desktop. On a single 1920 × 1080 one the
        // centre is (959, 539), so a 698 × 490 window goes to (610, 294).
        const QRect desktop = screen()->virtualGeometry();
        move(desktop.center() - QPoint(width() / 2, height() / 2));
        // The window manager reports the frame a moment after mapping, and
        // the toolkit sends no event for it: look for it briefly.
        auto *poll = new QTimer(this);
        poll->setInterval(20);
        // The count lives in the lambda: at 20 ms a try it gives up after about 3 s. A frame that
        // appears later is still picked up by the next move or resize.
        connect(poll, &QTimer::timeout, this, [this, poll, tries = 0]() mutable {
            fitToFrame();
            if (m_centredWithFrame || ++tries > 150) {
                poll->stop();
                poll->deleteLater();
            }
        });
        poll->start();
    }
    fitToFrame();
}

void TForm2::moveEvent(QMoveEvent *e)
{
    QWidget::moveEvent(e);
    fitToFrame();
}

void TForm2::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    fitToFrame();
}

void TForm2::readTimeSeparator()
{
    adoptUserTimeLocale();
    m_separator = timeSeparatorOfLocale();
}

// The minimum size and the centring are of the outer rectangle; the frame's
// size is known only once the window manager has framed the window.
void TForm2::fitToFrame()
{
    // Zero means no frame is known yet; both the minimum and the centring then wait for a later
    // call.
    const QSize frame = frameGeometry().size() - size();
    if (frame == QSize(0, 0))
        return;
    // With a frame adding 2 × 30, the inner minimum becomes 548 × 470. This may enlarge the
    // window, so the outer size is read again below.
    setMinimumSize(kMinimumOuter - frame);
    if (m_placed && !m_centredWithFrame) {
        // Set before move(), whose move event calls this method again; later calls then leave the
        // window where the user puts it.
        m_centredWithFrame = true;
        const QRect desktop = screen()->virtualGeometry();
        const QSize outer = frameGeometry().size();
        move(desktop.center() - QPoint(outer.width() / 2, outer.height() / 2));
    }
}

TRect TForm2::panelClientRect() const
{
    return {0, 0, Panel1->width(), Panel1->height()};
}

std::optional<QString> TForm2::chooseFile()
{
    // Lives until the return, so it spans the whole run of the dialog.
    ModalScope scope(this);
    if (!OpenDialog1->Execute())
        return std::nullopt;
    return OpenDialog1->FileName();
}

void TForm2::setCaption(const QString &caption) { setWindowTitle(caption); }
int TForm2::barMaximum() const { return ProgressBar1->Max(); }
void TForm2::setBarMaximum(int maximum) { ProgressBar1->SetMax(maximum); }
int TForm2::barPosition() const { return ProgressBar1->Position(); }
void TForm2::setBarPosition(int position) { ProgressBar1->SetPosition(position); }
int TForm2::barWidth() const { return ProgressBar1->width(); }
void TForm2::setElapsedText(const QString &text) { Label1->setText(text); }
void TForm2::setLengthText(const QString &text) { Label2->setText(text); }
int TForm2::volumePosition() const { return TrackBar1->value(); }
