#include "widgets.h"

#include "media/gstsession.h"
#include "x11.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolTip>

namespace {
class FirstPaint : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        // Posted: it runs once this paint has reached the screen.
        if (watched == parent() && e->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, [] { gstsession::preloadInBackground(); });
            deleteLater();
        }
        return false;
    }

private:
    bool m_seen = false;
};
} // namespace

void preloadMediaWhenShown(QWidget *widget)
{
    widget->installEventFilter(new FirstPaint(widget));
}

void TBitBtn::keyPressEvent(QKeyEvent *e)
{
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && (e->modifiers() & ~Qt::KeypadModifier) == 0) {
        click();
        return;
    }
    QPushButton::keyPressEvent(e);
}

TPanel::TPanel(QWidget *parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
}

VideoPanel::VideoPanel(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
}

std::uintptr_t VideoPanel::nativeWindow()
{
    return winId();
}

void VideoPanel::makeBackgroundBlack()
{
    xcb_connection_t *c = x11::connection();
    if (!c || !testAttribute(Qt::WA_WState_Created))
        return;
    const uint32_t black = 0;
    xcb_change_window_attributes(c, xcb_window_t(winId()), XCB_CW_BACK_PIXEL, &black);
    xcb_clear_area(c, 0, xcb_window_t(winId()), 0, 0, 0, 0);
    xcb_flush(c);
}

void VideoPanel::clearPicture()
{
    xcb_connection_t *c = x11::connection();
    if (!c || !testAttribute(Qt::WA_WState_Created))
        return;
    xcb_clear_area(c, 0, xcb_window_t(winId()), 0, 0, 0, 0);
    xcb_flush(c);
}

bool VideoPanel::event(QEvent *e)
{
    if (e->type() == QEvent::WinIdChange || e->type() == QEvent::Show)
        makeBackgroundBlack();
    return QWidget::event(e);
}

void VideoPanel::paintEvent(QPaintEvent *)
{
    if (exposed)
        exposed();
}

void VideoPanel::resizeEvent(QResizeEvent *)
{
    // The sink measures the window through a connection of its own: the new
    // size must have reached the X server before it looks.
    if (xcb_connection_t *c = x11::connection(); c && testAttribute(Qt::WA_WState_Created))
        x11::Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (exposed)
        exposed();
}

TProgressBar::TProgressBar(QWidget *parent) : QProgressBar(parent)
{
    setTextVisible(false);
    setFocusPolicy(Qt::NoFocus);
    sync();
}

void TProgressBar::SetMax(int maximum)
{
    m_max = qMax(maximum, 0);
    m_position = qBound(0, m_position, m_max);
    sync();
}

void TProgressBar::SetPosition(int position)
{
    m_position = qBound(0, position, m_max);
    sync();
}

void TProgressBar::sync()
{
    // Qt shows a busy indicator for an empty range and ignores values
    // outside it, so the bar's own range and position are kept here.
    setRange(0, qMax(m_max, 1));
    setValue(m_position);
    // QProgressBar repaints a change it thinks visible from the value its own
    // paintEvent recorded, which ours never does: small changes would stay
    // unpainted. What is painted is the filled width, so that decides.
    if (filledWidth() != m_paintedWidth)
        update();
}

int TProgressBar::filledWidth() const
{
    const int well = qMax(width() - 4, 0);
    return m_max > 0 ? int(qint64(well) * m_position / m_max) : 0;
}

void TProgressBar::paintEvent(QPaintEvent *)
{
    // The classic bar: a sunken well in the desktop colour and a row of
    // separate green blocks, two pixels apart, as wide as two thirds of
    // the well's height.
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    qDrawShadePanel(&p, rect(), palette(), true, 1);
    const QRect well = rect().adjusted(2, 2, -2, -2);
    const int filled = filledWidth();
    m_paintedWidth = filled;
    if (filled <= 0 || well.isEmpty())
        return;
    const int block = qMax(2, well.height() * 2 / 3), gap = 2;
    p.setClipRect(well);
    for (int x = well.left(); x < well.left() + filled; x += block + gap)
        p.fillRect(QRect(x, well.top(), block, well.height()), palette().color(QPalette::Highlight));
}

void TProgressBar::mouseMoveEvent(QMouseEvent *e)
{
    emit mouseMoved(e->buttons(), qRound(e->position().x()));
}

void TProgressBar::mousePressEvent(QMouseEvent *e)
{
    emit mouseMoved(e->buttons(), qRound(e->position().x()));
}

TTrackBar::TTrackBar(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    setRange(0, 100);
    setValue(50);
    setSingleStep(1);
    setPageStep(2);
    setTickPosition(QSlider::NoTicks);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QSlider::sliderMoved, this, &TTrackBar::showPosition);
    connect(this, &QSlider::sliderPressed, this, [this] { showPosition(value()); });
    connect(this, &QSlider::sliderReleased, this, [] { QToolTip::hideText(); });
}

void TTrackBar::showPosition(int value)
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.sliderPosition = value;
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const QString text = QString::number(value);
    const int width = fontMetrics().horizontalAdvance(text) + 12;
    QToolTip::showText(mapToGlobal(QPoint(handle.left() - width, handle.top())), text, this);
}

bool TOpenDialog::Execute()
{
    QFileDialog dialog(nullptr);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (!m_fileName.isEmpty())
        dialog.setDirectory(QFileInfo(m_fileName).absolutePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    m_fileName = dialog.selectedFiles().constFirst();
    return true;
}
