/*
 * Turns the window's commands, timer tick and bar clicks into calls on a MediaPlayer, touching the
 * window only through PlaybackView. open just stores the chosen path in CurrentFile; play hands
 * that path to the player when it is neither playing nor paused. refresh and seek go by the
 * player's own file name and do nothing while it is empty.
 */
#include "playback.h"

#include "common/extended.h"
#include "timetext.h"

#include <algorithm>

QString CurrentFile;

namespace playback {

void bindDisplay(MediaPlayer &player, VideoDisplay *panel)
{
    player.SetDisplay(panel);
}

void play(MediaPlayer &player, PlaybackView &view)
{
    if (CurrentFile.isEmpty())
        return;
    if (player.Mode() == mpPlaying)
        return;
    // open stops the player before it changes CurrentFile, so a paused player goes on without
    // being given the name again.
    if (player.Mode() == mpPaused) {
        player.Play();
        return;
    }
    player.SetFileName(CurrentFile);
    player.Open();
    player.SetDisplayRect(view.panelClientRect());
    player.Play();
}

void pause(MediaPlayer &player)
{
    if (player.Mode() == mpPlaying)
        player.PauseOnly();
}

void stop(MediaPlayer &player)
{
    if (player.Mode() == mpPlaying || player.Mode() == mpPaused)
        player.Stop();
}

void open(MediaPlayer &player, PlaybackView &view)
{
    // Stopped before the dialog opens: cancelling it leaves playback stopped and CurrentFile
    // unchanged.
    stop(player);
    const std::optional<QString> chosen = view.chooseFile();
    if (!chosen)
        return;
    CurrentFile = *chosen;
    view.setCaption(CurrentFile);
}

void refresh(MediaPlayer &player, PlaybackView &view, const std::function<void(int left, int right)> &setVolume)
{
    if (player.FileName().isEmpty())
        return;
    player.SetTimeFormat(tfMilliseconds);
    int length = 0;
    try {
        length = player.Length();
    } catch (const EMCIDeviceError &) {
        // A file name but nothing open (the open failed): the tick has
        // nothing to show, and a box every 500 ms would help nobody.
        return;
    }
    if (length < 0)
        return; // 2^31 ms or more: the bar takes no maximum below 0
    // The maximum goes first, because the bar would cut a new position to its old range.
    view.setBarMaximum(length);
    view.setBarPosition(player.Position());
    player.SetDisplayRect(view.panelClientRect());
    const int position = player.Position();
    const int total = player.Length();
    const QString sep = view.timeSeparator();
    view.setElapsedText(QLatin1Char(' ') + TimeText(position, sep));
    view.setLengthText(TimeText(total, sep) + QLatin1Char(' '));
    const int level = VolumeLevel(view.volumePosition());
    setVolume(level, level);
}

std::int64_t seekPosition(int maximum, int width, int x)
{
    if (width <= 0 || maximum <= 0)
        return 0;
    // For maximum 60000, width 400 and x 100 the scale is 150 and the result 15000.
    const ext::Float scale = ext::round(ext::quotient(ext::u128(maximum), ext::u128(width), ext::kExtended),
                                        ext::kDouble);
    // Widened before the sign is changed, since the lowest int has no positive counterpart.
    const std::int64_t magnitude = x < 0 ? -std::int64_t(x) : x;
    const std::int64_t v = ext::toInteger(ext::round(ext::multiply({ext::u128(magnitude), 0}, scale), ext::kExtended));
    return x < 0 ? -v : v;
}

void seek(MediaPlayer &player, PlaybackView &view, bool leftButton, int x)
{
    if (player.FileName().isEmpty() || !leftButton)
        return;
    const std::int64_t target = seekPosition(view.barMaximum(), view.barWidth(), x);
    // A pointer beyond either end gives a target outside the range: the clamp makes it fit an int,
    // the bar limits it, and the player gets what the bar kept.
    view.setBarPosition(int(std::clamp<std::int64_t>(target, INT32_MIN, INT32_MAX)));
    player.SetPosition(view.barPosition());
    player.Play();
}

} // namespace playback
