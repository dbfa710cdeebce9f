# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=symbol -P embed.cmake
# Writes the file's bytes as web::assets::NAME, a std::string_view.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
# Every byte as an escape, 32 to a line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" body "${hex}")
string(REPEAT "...." 32 line)
string(REGEX REPLACE "(${line})" "\\1\"\n    \"" body "${body}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace web::assets {
extern const std::string_view ${NAME};
const std::string_view ${NAME}{
    \"${body}\",
    ${size}};
}  // namespace web::assets
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
