#pragma once
#include <gst/gst.h>

#include <string>

// Text markup as ASS reads it: the text of a cue of a text track (plain,
// or SRT's HTML-like tags, or Pango markup, as its caps say) as the text of
// an ASS event, <i>, <b>, <u>, <s> and a colour as override tags, every
// other tag dropped and entities read; empty when it is not UTF-8.
std::string assText(const GstCaps *caps, const std::string &payload);
