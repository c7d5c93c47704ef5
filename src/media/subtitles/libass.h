#pragma once
#include <ass/ass.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>

// One library and one renderer for the process, made when the first file
// with a track of ours opens: fontconfig's scan of the system's fonts (its
// time, and megabytes of its data) is paid once, by a thread of its own, and
// only by a process that shows subtitles. Fonts attached to a file are added
// to the library, where the renderer finds them at its next frame, and stay
// for later files (they are few, and a file opened again finds them there).
// The cue store makes its track in the library; libass.cpp draws the cues
// with the renderer (SubtitleCues::drawOver) and adds the fonts
// (SubtitleCues::takeTags).
struct Libass
{
    ass_library *library = nullptr;
    ass_renderer *renderer = nullptr;
    std::mutex lock; // libass is not to be used from two threads at once
    bool fontsSet = false;
    std::set<std::string> fonts; // attached, by name and size
    int tracks = 0;
    std::thread scan;

    Libass();
    // At the process's end, with fontconfig's data, unless a track (of
    // media never closed) may still be drawn.
    ~Libass();
};

// The process's, made at the first call.
Libass &libass();
