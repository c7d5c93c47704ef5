#pragma once
#include "media/mediaplayer.h"
#include "volume/volume.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

// What the playback logic needs of the window.
class PlaybackView
{
public:
    virtual ~PlaybackView() = default;
    virtual TRect panelClientRect() const = 0;
    // The open-file dialog, modal; nothing when cancelled.
    virtual std::optional<QString> chooseFile() = 0;
    virtual void setCaption(const QString &caption) = 0;
    virtual int barMaximum() const = 0;
    virtual void setBarMaximum(int maximum) = 0;
    virtual int barPosition() const = 0;
    // The bar keeps its position within its range.
    virtual void setBarPosition(int position) = 0;
    virtual int barWidth() const = 0;
    virtual void setElapsedText(const QString &text) = 0;
    virtual void setLengthText(const QString &text) = 0;
    virtual int volumePosition() const = 0;
    virtual QString timeSeparator() const = 0;
};

// The file chosen last; the only state the program keeps of its own.
extern QString CurrentFile;

namespace playback {

void bindDisplay(MediaPlayer &player, VideoDisplay *panel);
void play(MediaPlayer &player, PlaybackView &view);
void pause(MediaPlayer &player);
void stop(MediaPlayer &player);
void open(MediaPlayer &player, PlaybackView &view);
// The tick; `setVolume` takes the slider's level (the wave output, unless
// a test listens instead).
void refresh(MediaPlayer &player, PlaybackView &view,
             const std::function<void(int left, int right)> &setVolume = SetWaveOutVolume);
void seek(MediaPlayer &player, PlaybackView &view, bool leftButton, int x);

// The bar position under pointer x: x × (maximum ÷ width), the quotient
// rounded to double through extended precision, the product in extended,
// rounded half to even.
std::int64_t seekPosition(int maximum, int width, int x);

} // namespace playback
