/*
 * Makes text fit to show by turning control characters and malformed bytes into visible escapes,
 * while other UTF-8 characters pass through whole. The public functions share one escaping pass
 * and differ in whether line breaks survive and whether the result is quoted.
 */
#include "host/printable.h"

namespace host {

namespace {

// How many bytes the UTF-8 character at text[i] takes; 0 if it is not one.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // Bytes below 0xC2 are ASCII, continuation bytes or leads of overlong forms; from 0xF5 on they
  // would lead past U+10FFFF.
  const std::size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

void AppendHex(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

// C0 controls and DEL, the C1 controls U+0080 to U+009F (as "\x80": YAML
// reads that back as the same character) and bytes that are not UTF-8.
void AppendEscaped(std::string& out, std::string_view text, bool keep_line_breaks) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const std::size_t length = Utf8Length(text, i);
      const auto next = length ? static_cast<unsigned char>(text[i + 1]) : 0;
      // U+0085 is the bytes C2 85, and only the second is written, as "\x85".
      if (length == 2 && byte == 0xC2 && next < 0xA0) {
        AppendHex(out, next);
      } else if (length == 0) {
        AppendHex(out, byte);
        // Skips just the one bad byte, so a valid character right after it is still recognised.
        continue;
      } else {
        out += text.substr(i, length);
      }
      // The loop's own ++i steps over the remaining byte.
      i += length - 1;
      continue;
    }
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += keep_line_breaks ? "\n" : "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\x1B': out += "\\e"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          AppendHex(out, byte);
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string escaped;
  // Quotes and backslashes are escaped before the control characters; the other way round, the
  // backslash of an added "\n" would be doubled.
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  std::string out = "\"";
  AppendEscaped(out, escaped, false);
  return out + "\"";
}

std::string Printable(std::string_view text) {
  std::string out;
  AppendEscaped(out, text, true);
  return out;
}

std::string PrintableLine(std::string_view text) {
  std::string out;
  AppendEscaped(out, text, false);
  return out;
}

}  // namespace host
