#pragma once
#include "media/output/videodisplay.h"

#include <QFrame>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>

// Once `widget` has first been painted, what the first open needs starts
// loading off this thread (see gstsession::preloadInBackground): start-up
// to the window pays nothing for it.
void preloadMediaWhenShown(QWidget *widget);

// A panel with a raised one-pixel bevel.
class TPanel : public QFrame
{
    Q_OBJECT
public:
    explicit TPanel(QWidget *parent = nullptr);
};

// A command button: Enter presses it when it has the focus, as Space does.
class TBitBtn : public QPushButton
{
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent *e) override;
};

// The video area: a native window that the toolkit never paints; its X
// background is black, and the media player's sink draws the picture.
class VideoPanel : public QWidget, public VideoDisplay
{
    Q_OBJECT
public:
    explicit VideoPanel(QWidget *parent = nullptr);
    QPaintEngine *paintEngine() const override { return nullptr; }
    std::uintptr_t nativeWindow() override;
    double devicePixelRatio() const override { return devicePixelRatioF(); }
    int nativeWidth() const override { return qRound(width() * devicePixelRatioF()); }
    int nativeHeight() const override { return qRound(height() * devicePixelRatioF()); }
    void clearPicture() override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    bool event(QEvent *e) override;

private:
    void makeBackgroundBlack();
};

// Holds full 32-bit ranges and keeps its position within them; a range of
// 0 to 0 is an empty bar, not a busy indicator. Reports mouse movements
// with the buttons held, and presses.
class TProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    explicit TProgressBar(QWidget *parent = nullptr);
    int Max() const { return m_max; }
    void SetMax(int maximum);
    int Position() const { return m_position; }
    void SetPosition(int position);

signals:
    void mouseMoved(Qt::MouseButtons buttons, int x);

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;

private:
    void sync();
    int filledWidth() const;
    int m_max = 100;
    int m_position = 0;
    int m_paintedWidth = -1;
};

// The volume slider: 0 to 100, keys by 1 and 2, no ticks, and a tooltip
// with the position at the left of the thumb while it is dragged.
class TTrackBar : public QSlider
{
    Q_OBJECT
public:
    explicit TTrackBar(QWidget *parent = nullptr);

private:
    void showPosition(int value);
};

// The open-file dialog's settings: no filter, no title, one file, and a
// typed name returned as typed even where nothing exists. It opens in the
// folder of the file chosen last in this run (at first the current one).
// It belongs to the application, not to the window.
class TOpenDialog : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    bool Execute();
    QString FileName() const { return m_fileName; }

private:
    QString m_fileName;
};
