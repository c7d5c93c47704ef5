#pragma once
#include "gstsession.h"
#include "mediaplayer.h"
#include "output/videooutput.h"

#include <QObject>
#include <memory>

struct OpenRequest;
struct OpenedMedia;

// The media player component over GStreamer's playbin. Its mode is its own
// state, derived from what it was asked to do and from the bus (the end of
// the media is a flag of its own), never GStreamer's raw element state.
class TMediaPlayer : public QObject, public MediaPlayer
{
    Q_OBJECT
public:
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
    bool isOpen() const { return bool(m_media); }
    bool hasVideo() const;
    // Whether the sound server plays the open media's sound.
    bool hasSound() const;
    void setVideoPath(VideoPath path) { m_videoPath = path; }
    void setOpenTimeout(int ms) { m_openTimeoutMs = ms; }

private:
    enum class Run { Stopped, Playing, Paused };
    struct Media;

    void close();
    OpenRequest request(bool sound) const;
    void adopt(OpenedMedia &&opened);
    void drain();
    void handle(GstMessage *message);
    void reopen();
    void queueReopen();
    void settle();
    bool seekTo(qint64 ms);
    bool stepTo(qint64 ms);
    void holdAs(Run run);
    void requireOpen() const;
    qint64 durationMs();
    qint64 positionMs();
    void applyRect();
    void expose();

    QString m_fileName;
    VideoDisplay *m_display = nullptr;
    VideoPath m_videoPath = VideoPath::Auto;
    TMPTimeFormats m_timeFormat = tfMilliseconds;
    int m_openTimeoutMs = 10000;
    TRect m_rect;
    std::unique_ptr<Media> m_media; // while a file is open
};
