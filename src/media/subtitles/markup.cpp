/*
 * Turns the text of one subtitle cue into the text of an ASS event. assText checks the bytes and
 * picks a path: plain text goes through appendPlain, which escapes what ASS would read as its own
 * syntax, and markup goes through markupToAss. That one walks the string once, asks attribute and
 * assColour about the tags that carry a colour or a style, and hands ordinary characters to
 * appendPlain.
 */
#include "markup.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

const GstStructure *firstStructure(const GstCaps *caps)
{
    return caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
}

// Plain text as ASS text: braces would open override blocks, and a line
// break is \N.
void appendPlain(std::string &out, const char *text, size_t length)
{
    // A carriage return is dropped, so CR LF gives one break. Bytes of multi-byte UTF-8 characters
    // pass unchanged, as none of them equals a brace, CR or LF; that lets markupToAss call this a
    // byte at a time.
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '{' || c == '}')
            out += '\\';
        if (c == '\r')
            continue;
        if (c == '\n')
            out += "\\N";
        else
            out += c;
    }
}

// "#RRGGBB" (or "#RGB", or one of a few names) as ASS's &HBBGGRR&.
std::optional<std::string> assColour(std::string value)
{
    static const std::pair<const char *, const char *> names[] = {
        {"white", "#ffffff"}, {"black", "#000000"}, {"red", "#ff0000"},     {"green", "#008000"},
        {"lime", "#00ff00"},  {"blue", "#0000ff"},  {"yellow", "#ffff00"},  {"cyan", "#00ffff"},
        {"aqua", "#00ffff"},  {"magenta", "#ff00ff"}, {"fuchsia", "#ff00ff"}, {"grey", "#808080"},
        {"gray", "#808080"},  {"silver", "#c0c0c0"}, {"orange", "#ffa500"}, {"purple", "#800080"}};
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const auto &[name, hex] : names)
        if (value == name)
            value = hex;
    if (!value.empty() && value[0] == '#')
        value.erase(0, 1);
    // Each digit of the short form is doubled: f80 becomes ff8800.
    if (value.size() == 3)
        value = {value[0], value[0], value[1], value[1], value[2], value[2]};
    // An unknown name ends here too; the tag then leaves the text's colour alone.
    if (value.size() != 6 || value.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    // ASS puts blue first: FF8000 becomes &H0080FF&.
    return "&H" + value.substr(4, 2) + value.substr(2, 2) + value.substr(0, 2) + "&";
}

// The value of `name="…"` (or '…', or bare) in a tag's attributes.
std::optional<std::string> attribute(const std::string &tag, const char *name)
{
    // The name is looked for in a lower-case copy and the value cut from the original at the same
    // offsets, so the value keeps its case.
    std::string lower = tag;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const size_t length = std::strlen(name);
    for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
        // A match inside a longer word is passed over: color is not found in bgcolor.
        if (at > 0 && std::isalnum(static_cast<unsigned char>(lower[at - 1])))
            continue;
        size_t i = at + length;
        while (i < tag.size() && tag[i] == ' ')
            ++i;
        if (i >= tag.size() || tag[i] != '=')
            continue;
        ++i;
        while (i < tag.size() && tag[i] == ' ')
            ++i;
        // Reading the quote also steps past it. A quote never closed takes the rest of the tag.
        const char quote = i < tag.size() && (tag[i] == '"' || tag[i] == '\'') ? tag[i++] : 0;
        const size_t end = quote ? tag.find(quote, i) : tag.find_first_of(" >", i);
        return tag.substr(i, end == std::string::npos ? std::string::npos : end - i);
    }
    return std::nullopt;
}

// Markup as players take it in text cues (SRT's HTML-like tags, Pango's
// own): styles and colours become override tags, every other tag is
// dropped, and entities are read.
std::string markupToAss(const std::string &markup)
{
    std::string out;
    // What each open <font> or <span> set, undone at its end; the colours
    // in force, innermost last.
    std::vector<std::pair<std::string, bool>> undo;
    std::vector<std::string> colours;
    // The loop's head has no step: each branch moves i itself before going round again.
    for (size_t i = 0; i < markup.size();) {
        const char c = markup[i];
        if (c == '<') {
            // An opening bracket never closed is text, and so is all that follows it; entities
            // there are not read.
            const size_t close = markup.find('>', i);
            if (close == std::string::npos) {
                appendPlain(out, markup.data() + i, markup.size() - i);
                break;
            }
            const std::string tag = markup.substr(i + 1, close - i - 1);
            i = close + 1;
            const bool ending = !tag.empty() && tag[0] == '/';
            // For an end tag, ending counts as 1 and skips the slash. The name stops at a space or
            // a slash, so br/ gives br.
            std::string name = tag.substr(ending, tag.find_first_of(" /", ending) - ending);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
            if (name == "i" || name == "b" || name == "u" || name == "s") {
                out += "{\\" + name + (ending ? "0}" : "1}");
            } else if ((name == "font" || name == "span") && ending) {
                // font and span share one stack: an end tag undoes the last one opened, whichever
                // it names, and is dropped when none is open.
                if (undo.empty())
                    continue;
                out += undo.back().first;
                if (undo.back().second)
                    colours.pop_back();
                undo.pop_back();
            } else if (name == "font" || name == "span") {
                std::string set, reset;
                const std::optional<std::string> colour = attribute(tag, name == "font" ? "color" : "foreground");
                const std::optional<std::string> ass = colour ? assColour(*colour) : std::nullopt;
                if (ass) {
                    set += "\\c" + *ass;
                    // Taken before this colour is pushed, so it is the enclosing one. Blue inside
                    // red writes \c&HFF0000& at its start and \c&H0000FF& at its end; the end of
                    // the red then writes a bare \c.
                    reset += "\\c" + (colours.empty() ? std::string() : colours.back()); // bare: the style's
                    colours.push_back(*ass);
                }
                if (name == "span") {
                    if (attribute(tag, "weight").value_or("") == "bold")
                        set += "\\b1", reset += "\\b0";
                    if (attribute(tag, "style").value_or("") == "italic")
                        set += "\\i1", reset += "\\i0";
                    if (attribute(tag, "underline").value_or("none") != "none")
                        set += "\\u1", reset += "\\u0";
                }
                if (!set.empty())
                    out += "{" + set + "}";
                // Pushed even when the tag set nothing, so that its end tag takes off its own
                // entry and not an outer tag's. The flag says whether a colour has to be popped
                // with it.
                undo.emplace_back(reset.empty() ? std::string() : "{" + reset + "}", ass.has_value());
            }
            continue;
        }
        if (c == '&') {
            const size_t semi = markup.find(';', i);
            // Without a semicolon, or with an entity not known, the ampersand is written as itself
            // further down.
            const std::string entity = semi == std::string::npos ? std::string() : markup.substr(i + 1, semi - i - 1);
            static const std::pair<const char *, const char *> named[] = {
                {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\\h"}};
            bool known = false;
            for (const auto &[n, text] : named)
                if (entity == n) {
                    out += text;
                    known = true;
                }
            if (!known && entity.size() > 1 && entity[0] == '#') {
                const bool hex = entity[1] == 'x' || entity[1] == 'X';
                // Skips the # and, for hex, the x: #x41 is read as 41 in base 16, the letter A.
                // Without digits the result is 0 and the entity stays text.
                const unsigned long code = std::strtoul(entity.c_str() + 1 + hex, nullptr, hex ? 16 : 10);
                gchar utf8[8] = {};
                if (code && g_unichar_validate(gunichar(code))) {
                    const int n = g_unichar_to_utf8(gunichar(code), utf8);
                    // A number can spell a brace or a line break, so it is escaped like plain
                    // text: 123 is an opening brace.
                    appendPlain(out, utf8, size_t(n));
                    known = true;
                }
            }
            if (known) {
                i = semi + 1;
                continue;
            }
        }
        appendPlain(out, &c, 1);
        ++i;
    }
    return out;
}

} // namespace

std::string assText(const GstCaps *caps, const std::string &payload)
{
    const GstStructure *s = firstStructure(caps);
    // Checked before anything is walked. A zero byte in the payload also counts as invalid.
    if (!g_utf8_validate(payload.data(), gssize(payload.size()), nullptr))
        return {};
    // SRT read as plain text still carries its tags: taken as markup too.
    if (!s || g_strcmp0(gst_structure_get_string(s, "format"), "pango-markup") == 0
        || payload.find('<') != std::string::npos)
        return markupToAss(payload);
    std::string out;
    appendPlain(out, payload.data(), payload.size());
    return out;
}
