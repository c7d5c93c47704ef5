#pragma once
#include <QString>
#include <stdexcept>

class VideoDisplay;

// Modes as the player reports them.
enum TMPModes { mpNotReady = 0, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };

enum TMPTimeFormats { tfMilliseconds = 0 };

// A rectangle given as left, top, right, bottom.
struct TRect
{
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const TRect &) const = default;
};

// The failure every media operation reports.
class EMCIDeviceError : public std::runtime_error
{
public:
    explicit EMCIDeviceError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }
private:
    QString m_message;
};

inline constexpr const char *kNoDeviceOpen = "No MCI device open";
inline constexpr const char *kUnknownErrorCode = "Unknown error code";

// The operations the playback logic relies on; TMediaPlayer is the real one.
class MediaPlayer
{
public:
    virtual ~MediaPlayer() = default;
    virtual QString FileName() const = 0;
    virtual void SetFileName(const QString &name) = 0;
    virtual void Open() = 0;
    virtual void Play() = 0;
    virtual void PauseOnly() = 0;
    virtual void Stop() = 0;
    virtual TMPModes Mode() = 0;
    virtual void SetDisplay(VideoDisplay *display) = 0;
    virtual void SetDisplayRect(const TRect &rect) = 0;
    virtual void SetTimeFormat(TMPTimeFormats format) = 0;
    virtual int Length() = 0;
    virtual int Position() = 0;
    virtual void SetPosition(int position) = 0;
};
