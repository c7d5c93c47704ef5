#pragma once
#include <QString>

// Makes the C library read LC_TIME from the user's settings again.
void adoptUserTimeLocale();
// The time separator the C library's LC_TIME puts between hours and
// minutes, reduced to one character: one as it is, none as nothing, two or
// more as ":".
QString timeSeparatorOfLocale();
QString separatorFromTimeFormat(const char *format);

// "hh:mm:ss" of a millisecond count ≥ 0, hours modulo 24, fractions dropped.
QString TimeText(int ms, const QString &separator);
