#pragma once
#include "gsthandles.h"
#include "mediaplayer.h"

#include <QObject>
#include <memory>
#include <optional>

class QSocketNotifier;

// Releases GStreamer at the end of the program, after the last player has
// gone, so that nothing of it outlives the program unnoticed.
void shutDownMedia();

// The media player component over GStreamer's playbin. Its mode is its own
// state, derived from what it was asked to do and from the bus (the end of
// the media is a flag of its own), never GStreamer's raw element state.
class TMediaPlayer : public QObject, public MediaPlayer
{
    Q_OBJECT
public:
    // How video reaches the display: Auto takes XVideo's hardware scaling
    // where the X server has it and the software scaling path elsewhere.
    enum class VideoPath { Auto, Scaled };

    explicit TMediaPlayer(QObject *parent = nullptr);
    ~TMediaPlayer() override;

    QString FileName() const override { return m_fileName; }
    void SetFileName(const QString &name) override { m_fileName = name; }
    void Open() override;
    void Play() override;
    void PauseOnly() override;
    void Stop() override;
    TMPModes Mode() override;
    void SetDisplay(VideoDisplay *display) override;
    void SetDisplayRect(const TRect &rect) override;
    void SetTimeFormat(TMPTimeFormats format) override { m_timeFormat = format; }
    int Length() override;
    int Position() override;
    void SetPosition(int position) override;

    VideoDisplay *Display() const { return m_display; }
    bool isOpen() const { return bool(m_pipeline); }
    bool hasVideo() const { return m_hasVideo; }
    bool hasAudioOutput() const { return m_audioOutput; }
    void setVideoPath(VideoPath path) { m_videoPath = path; }
    void setOpenTimeout(int ms) { m_openTimeoutMs = ms; }

private:
    enum class Run { Stopped, Playing, Paused };
    struct Attempt;

    void close();
    bool openWith(Attempt &attempt);
    void openAttempt(Attempt &attempt);
    void continueWithoutSound();
    GstElement *makeVideoSink(Attempt &attempt);
    void drain();
    void handle(GstMessage *message);
    bool settle(int timeoutMs);
    void holdAs(Run run);
    void requireOpen() const;
    bool seekTo(qint64 ms);
    qint64 durationMs();
    qint64 positionMs();
    void applyRect();
    void expose();

    QString m_fileName;
    VideoDisplay *m_display = nullptr;
    VideoPath m_videoPath = VideoPath::Auto;
    TMPTimeFormats m_timeFormat = tfMilliseconds;
    int m_openTimeoutMs = 10000;

    GstPtr<GstElement> m_pipeline;
    GstPtr<GstBus> m_bus;
    std::unique_ptr<QSocketNotifier> m_busNotifier;
    GstElement *m_overlay = nullptr;   // the sink drawing into the display (owned by the pipeline)
    GstElement *m_sizeFilter = nullptr; // software scaling path only
    GstElement *m_audioSink = nullptr;
    bool m_hasVideo = false;
    bool m_audioOutput = false;
    int m_videoWidth = 0, m_videoHeight = 0;
    int m_scaledWidth = 0, m_scaledHeight = 0;
    TRect m_rect;

    Run m_run = Run::Stopped;
    bool m_atEnd = false;
    std::optional<qint64> m_held; // the position while not playing
    qint64 m_lastPosition = 0;
    qint64 m_duration = -1;       // -1: not known yet
};
