// Outside text (a file's contents, an option's value, a path) as messages
// quote it: its control bytes escaped C-style, so that nothing printed on a
// terminal can set its title or screen.
#pragma once

#include <string>
#include <string_view>

namespace host {

// A double-quoted text with C-style escapes for control bytes, valid as a
// YAML double-quoted scalar too. UTF-8 passes through.
std::string Quote(std::string_view text);
// The text with the same escapes but no quotes, line breaks kept: safe to
// print on a terminal, whose title or screen a control sequence would set.
std::string Printable(std::string_view text);
// The same with line breaks escaped too ("\n"), for a message that is one
// line whatever it quotes.
std::string PrintableLine(std::string_view text);

}  // namespace host
