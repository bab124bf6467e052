/*
 * Formats instants as UTC text and reads such text back into instants, keeping no state between
 * calls. Writing splits the instant into a calendar day and a time of day; reading checks fixed
 * character positions, then an optional fraction and a required offset, and subtracts that offset
 * to reach UTC. Normalizing a bound runs the two in sequence: 2024-01-01T08:00:00+08:00 becomes
 * 2024-01-01T00:00:00+00:00.
 */
#include "db/stored_time.h"

#include <fmt/format.h>

namespace qv::db {

using namespace std::chrono;

system_clock::time_point system_now()
{
    return system_clock::now();
}

std::string stored_time(system_clock::time_point when)
{
    auto ns = time_point_cast<nanoseconds>(when);
    // Flooring instead of truncating keeps the time of day non-negative before 1970: one second
    // before the epoch gives 1969-12-31 and 23:59:59.
    auto day = floor<days>(ns);
    year_month_day date {day};
    auto in_day = ns - day;
    auto secs = floor<seconds>(in_day);
    long long sub = (in_day - secs).count();  // 0 .. 999,999,999
    long long s = secs.count();
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), s / 3600,
                                   (s / 60) % 60, s % 60);
    if (sub != 0) {
        // Picks the shortest width that loses nothing: 120,000,000 ns gives ".120", 1,500,000
        // gives ".001500" and 1,500 gives ".000001500".
        if (sub % 1'000'000 == 0)
            text += fmt::format(".{:03}", sub / 1'000'000);
        else if (sub % 1'000 == 0)
            text += fmt::format(".{:06}", sub / 1'000);
        else
            text += fmt::format(".{:09}", sub);
    }
    text += "+00:00";
    return text;
}

std::string stored_now()
{
    return stored_time(system_clock::now());
}

namespace {

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out)
{
    if (at + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

}  // namespace

std::optional<system_clock::time_point> parse_rfc3339(std::string_view text)
{
    int y, mo, d, h, mi, s;
    // The length test comes before the first direct index, so the fixed positions up to text[18]
    // exist from there on.
    if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d))
        return std::nullopt;
    char t = text[10];
    if (t != 'T' && t != 't' && t != ' ') return std::nullopt;
    if (!digits(text, 11, 2, h) || text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' ||
        !digits(text, 17, 2, s))
        return std::nullopt;
    year_month_day date {year {y}, month {static_cast<unsigned>(mo)}, day {static_cast<unsigned>(d)}};
    if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    std::size_t at = 19;
    long long fraction = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        std::size_t start = at;
        // Weight of the next fraction digit in nanoseconds: ".12" adds 100,000,000 and then
        // 20,000,000. After nine digits the division has brought it to 0, so further digits are
        // consumed but add nothing.
        long long scale = 100'000'000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    if (at >= text.size()) return std::nullopt;
    int offset_minutes = 0;
    char z = text[at];
    if (z == 'Z' || z == 'z') {
        ++at;
    } else if (z == '+' || z == '-') {
        int oh, om;
        if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' || !digits(text, at + 4, 2, om))
            return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        // "-05:30" gives -330, and subtracting that below moves the instant 330 minutes later.
        offset_minutes = (oh * 60 + om) * (z == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    // A leap second is folded into the next second.
    auto local = sys_days {date} + hours {h} + minutes {mi} + seconds {s} + nanoseconds {fraction};
    return time_point_cast<system_clock::duration>(local - minutes {offset_minutes});
}

std::string normalize_time_bound(std::string_view text)
{
    auto when = parse_rfc3339(text);
    if (!when) return std::string(text);
    return stored_time(*when);
}

}  // namespace qv::db
