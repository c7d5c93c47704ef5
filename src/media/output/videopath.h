#pragma once

// How video reaches the display: Auto takes XVideo's hardware scaling
// where the X server has it and the software scaling path elsewhere;
// XVideo takes XVideo's chain whatever the server has, drawn by the
// unscaled X sink where it has no XVideo.
enum class VideoPath { Auto, Scaled, XVideo };

// Whether the X server scales in hardware (XVideo); asked once.
bool xvideoAvailable();
