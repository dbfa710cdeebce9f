/*
 * Turns the text of durations, speeds and clock times into values, and fills a machine
 * configuration's clock. The parsers give none for text they refuse and word no message, so the
 * caller must do so. Each takes the whole text or nothing: trailing characters make it fail.
 * Ratios pass through SpeedOfRatio, so one range check serves text and numbers alike.
 */
#include "host/common_options.h"

#include <charconv>
#include <cstdint>
#include <ctime>
#include <string>

#include "sim/machine.h"

namespace host {

namespace {

// from_chars reads a leading minus but no plus or spaces, so the sign is tested afterwards. A
// number too large for 64 bits fails through ec.
bool ParseUnsigned(std::string_view text, std::int64_t* value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size() && *value >= 0;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

// Takes a number with a unit, or a clock form whose seconds come back here as a number with a
// unit. "1:02:03.5" gives 3720 s from hours and minutes plus 3.5 s from "03.5s", 3723.5 s in all.
std::optional<sim::Nanos> ParseDuration(std::string_view text) {
  if (std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    // H:MM:SS[.fraction], as a clock shows elapsed time.
    const std::size_t second_colon = text.find(':', colon + 1);
    // Two characters must stand between the colons and at least two after the second. A missing
    // second colon fails the first test as well.
    if (second_colon != colon + 3 || text.size() < second_colon + 3 ||
        text.find(':', second_colon + 1) != std::string_view::npos) {
      return std::nullopt;
    }
    std::int64_t hours = 0, minutes = 0;
    // The cap on hours comes before the multiplication below, which it keeps far from overflow.
    if (!ParseUnsigned(text.substr(0, colon), &hours) || hours > 1000) return std::nullopt;
    if (!ParseUnsigned(text.substr(colon + 1, 2), &minutes) || minutes > 59) return std::nullopt;
    const std::string_view seconds = text.substr(second_colon + 1);
    if (seconds.size() < 2 || seconds[0] < '0' || seconds[0] > '5' || seconds[1] < '0' ||
        seconds[1] > '9' || (seconds.size() > 2 && seconds[2] != '.')) {
      return std::nullopt;
    }
    // The appended unit sends the fraction through the same integer arithmetic. No colon is left,
    // so this goes one level deep.
    const std::optional<sim::Nanos> part = ParseDuration(std::string(seconds) + "s");
    if (!part) return std::nullopt;
    const sim::Nanos total = (hours * 3600 + minutes * 60) * sim::kSecond + *part;
    if (total > kMaxDuration) return std::nullopt;
    return total;
  }
  static constexpr struct {
    std::string_view name;
    sim::Nanos nanos;
  } kUnits[] = {{"us", sim::kMicrosecond}, {"ms", sim::kMillisecond},
                {"min", 60 * sim::kSecond}, {"s", sim::kSecond},
                {"h", 3600 * sim::kSecond}};
  // A number without a unit, and empty text, end here.
  std::size_t digits_end = text.find_first_not_of("0123456789.");
  if (digits_end == std::string_view::npos) return std::nullopt;
  std::string_view number = text.substr(0, digits_end);
  std::string_view unit = text.substr(digits_end);
  sim::Nanos scale = 0;
  for (const auto& u : kUnits) {
    if (unit == u.name) scale = u.nanos;
  }
  if (scale == 0) return std::nullopt;

  // Whole and fractional part in integers, so "0.1s" is exactly 100 ms.
  std::size_t dot = number.find('.');
  std::string_view whole = number.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : number.substr(dot + 1);
  if (dot != std::string_view::npos && fraction.empty()) return std::nullopt;
  if (fraction.find('.') != std::string_view::npos) return std::nullopt;
  std::int64_t whole_value = 0;
  if (!ParseUnsigned(whole, &whole_value)) return std::nullopt;
  // Dividing the limit instead of multiplying the value finds an excess before it can overflow.
  if (whole_value > kMaxDuration / scale) return std::nullopt;
  sim::Nanos total = whole_value * scale;
  sim::Nanos place = scale;
  // Each digit is worth a tenth of the one before: "1.5min" is 60 s plus 5 times 6 s. Once place
  // reaches 0, further digits add nothing.
  for (char digit : fraction) {
    place /= 10;
    total += (digit - '0') * place;
  }
  // The fraction can still carry a whole part at the limit past it.
  if (total < 0 || total > kMaxDuration) return std::nullopt;
  return total;
}

std::optional<Speed> ParseSpeed(std::string_view text) {
  if (text == "realtime") return Speed{};
  if (text == "fast") return Speed{true, 1.0};
  double ratio = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ratio,
                                   std::chars_format::fixed);
  // An exponent, as in "1e3", is left unread by the fixed format and so refused here.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return SpeedOfRatio(ratio);
}

std::optional<Speed> SpeedOfRatio(double ratio) {
  // NaN fails both comparisons.
  if (!(ratio >= kMinSpeedRatio && ratio <= kMaxSpeedRatio)) return std::nullopt;
  return Speed{false, ratio};
}

std::optional<ClockTime> ParseClock(std::string_view text) {
  // Fixed positions: YYYY-MM-DD HH:MM:SS, or ISO 8601's T between.
  static constexpr std::string_view kPattern = "dddd-dd-dd dd:dd:dd";
  if (text.size() != kPattern.size()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (kPattern[i] == 'd' ? !digit : text[i] != kPattern[i] && !(i == 10 && text[i] == 'T')) {
      return std::nullopt;
    }
  }
  // Cannot fail: the pattern check has left only digits at these positions.
  auto field = [&](std::size_t pos, std::size_t len) {
    int value = 0;
    std::from_chars(text.data() + pos, text.data() + pos + len, value);
    return value;
  };
  ClockTime t{field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2), field(17, 2)};
  if (t.year < 1980 || t.year > 2099) return std::nullopt;
  if (t.month < 1 || t.month > 12) return std::nullopt;
  // The month must be checked first, as DaysInMonth uses it as a table index.
  if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return std::nullopt;
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

ClockTime HostLocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour, local.tm_min, local.tm_sec};
}

void ApplyClock(const ClockTime& clock, sim::MachineConfig* config) {
  config->year = clock.year;
  config->month = clock.month;
  config->day = clock.day;
  config->hour = clock.hour;
  config->minute = clock.minute;
  config->second = clock.second;
}

}  // namespace host
