#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace waveout {

// Sets the volume of every output stream of this process on the sound
// server: the low 16 bits of `volume` are the left channel's level, the high
// 16 bits the right's (0 silence, 65535 full). A level alike on both channels
// goes to the streams that said so through their own connection; otherwise a
// short-lived connection with bounded waits sets each channel. Without a
// server or a stream of ours nothing happens.
void setProcessVolume(std::uint32_t volume, int timeoutMs = 250);

// One output stream of this process that takes a linear volume (0 to 1),
// alike on all its channels, through the connection it has: a player's sound
// sink says so for as long as it lives. One made after the process's level
// was set alike on both channels is given it at once, before it plays. The
// level it has is not sent again until something else changes the stream's
// volume.
class OwnStream
{
public:
    explicit OwnStream(std::function<void(double linear)> setVolume);
    ~OwnStream();
    OwnStream(const OwnStream &) = delete;
    OwnStream &operator=(const OwnStream &) = delete;

    // The stream's volume was changed, perhaps by another client: the next
    // level is sent whatever it is. Any thread.
    void changedElsewhere() { m_sent = -1; }
    // The level sent so far, sent once more: the server may have put its
    // own default on the stream as it made it (PipeWire 0.3.65 drops the
    // volume a stream asks for at connection).
    void sendAgain();

private:
    friend void setProcessVolume(std::uint32_t, int);
    void set(double linear);
    std::function<void(double)> m_setVolume;
    std::atomic<double> m_sent{-1};
};

// A silent stream of this process, corked, on the server for as long as this
// lives (or nothing, where no server answers within the time). Held while
// one output stream gives way to the next: a sink left with no stream at
// all renders far ahead (PulseAudio's null sink up to 2 s) and cannot take
// that back for the next stream, which is then heard that much late.
class StreamBridge
{
public:
    explicit StreamBridge(int timeoutMs = 250);
    ~StreamBridge();
    StreamBridge(const StreamBridge &) = delete;
    StreamBridge &operator=(const StreamBridge &) = delete;

private:
    struct Held;
    std::unique_ptr<Held> m_held;
};

} // namespace waveout
