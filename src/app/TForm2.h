/*
 * Declares the main window, which is also the view that the playback code works on. The widgets
 * and handlers are public, so other code can drive them directly, while the view is a private
 * base: only the class's own members can pass the form on as a PlaybackView.
 */
#pragma once
#include "playback/playback.h"

#include <QWidget>

class QLabel;
class TBitBtn;
class QTimer;
class TMediaPlayer;
class TOpenDialog;
class TPanel;
class TProgressBar;
class TTrackBar;
class VideoPanel;
class QFrame;
namespace Ui { class TForm2; }

// The one window. Its handlers are thin calls into the playback and volume
// logic, each run through the default error display.
class TForm2 : public QWidget, private PlaybackView
{
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);
    ~TForm2() override;

    // These pointers are set in the constructor and own nothing by themselves: the objects have
    // the form as their ancestor and go with it.
    VideoPanel *Panel1;
    TPanel *Panel2;
    TMediaPlayer *MediaPlayer1;
    TProgressBar *ProgressBar1;
    QTimer *Timer1;
    TOpenDialog *OpenDialog1;
    TPanel *Panel3;
    QLabel *Label1;
    QLabel *Label2;
    QFrame *Panel4;
    TTrackBar *TrackBar1;
    QLabel *Label3;
    TBitBtn *BitBtn2;
    TBitBtn *BitBtn1;
    TBitBtn *BitBtn3;
    TBitBtn *BitBtn4;

    void FormCreate();
    // The caller sets CanClose to true beforehand; a handler that sets it to false refuses the
    // close.
    void FormCloseQuery(bool &CanClose);
    void ProgressBar1MouseMove(Qt::MouseButtons Shift, int X);
    void Timer1Timer();
    void BitBtn3Click();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn4Click();

protected:
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void moveEvent(QMoveEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    TRect panelClientRect() const override;
    // Empty when the dialog was not accepted.
    std::optional<QString> chooseFile() override;
    void setCaption(const QString &caption) override;
    int barMaximum() const override;
    void setBarMaximum(int maximum) override;
    int barPosition() const override;
    void setBarPosition(int position) override;
    int barWidth() const override;
    void setElapsedText(const QString &text) override;
    void setLengthText(const QString &text) override;
    int volumePosition() const override;
    // Returns the stored copy, so the locale is read only at construction and on a locale change.
    QString timeSeparator() const override { return m_separator; }

    // May be called at any time and repeatedly; it centres the window at most once.
    void fitToFrame();
    // From the user's current settings.
    void readTimeSeparator();

    Ui::TForm2 *m_ui;
    QString m_separator;
    // Set at the first show; fitToFrame does not centre before it.
    bool m_placed = false;
    bool m_centredWithFrame = false;
};

extern TForm2 *Form2;
