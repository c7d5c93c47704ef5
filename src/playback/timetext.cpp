/*
 * Writes millisecond counts as clock text and takes the separator for it from the C library's time
 * format. timeSeparatorOfLocale reads LC_TIME as it stands at the call, so changed settings show
 * only after adoptUserTimeLocale.
 */
#include "timetext.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>

QString separatorFromTimeFormat(const char *format)
{
    QString sep = QStringLiteral(":");
    if (!format)
        return sep;
    // The text after the first hour field up to the next field.
    const char *p = format;
    const char *after = nullptr;
    while (*p) {
        if (*p != '%') {
            ++p;
            continue;
        }
        ++p;
        // Flags and modifiers are skipped, so %-H and %OH count as hour fields too.
        while (*p == 'E' || *p == 'O' || *p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#')
            ++p;
        if (!*p)
            break;
        const char conv = *p++;
        // These stand for a whole time and hold no separator to read.
        if (conv == 'T' || conv == 'R' || conv == 'r')
            return sep;
        if (conv == 'H' || conv == 'I' || conv == 'k' || conv == 'l') {
            after = p;
            break;
        }
    }
    if (!after)
        return sep;
    const char *end = std::strchr(after, '%');
    const QString text = QString::fromLocal8Bit(after, end ? int(end - after) : int(std::strlen(after)));
    // "%H.%M" gives ".", "%H%M" gives nothing.
    return text.size() > 1 ? sep : text;
}

void adoptUserTimeLocale()
{
    std::setlocale(LC_TIME, "");
}

QString timeSeparatorOfLocale()
{
    return separatorFromTimeFormat(nl_langinfo(T_FMT));
}

QString TimeText(int ms, const QString &separator)
{
    const qint64 v = ms < 0 ? 0 : ms;
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    // 90061000 ms is 25:01:01 and shows as 01:01:01.
    return two((v / 3600000) % 24) + separator + two((v / 60000) % 60) + separator + two((v / 1000) % 60);
}
