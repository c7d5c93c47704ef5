#pragma once
#include <QString>

// The time separator the user's locale puts between hours and minutes
// (LC_TIME), reduced to one character: one as it is, none as nothing, two
// or more as ":".
QString readTimeSeparator();
QString separatorFromTimeFormat(const char *format);

// "hh:mm:ss" of a millisecond count ≥ 0, hours modulo 24, fractions dropped.
QString TimeText(int ms, const QString &separator);
