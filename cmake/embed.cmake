# SPDX-License-Identifier: GPL-3.0-or-later
# Files compiled into the program (the button font, the page, the page's
# side of the bridge): zb_embed() makes a source file that holds the file's
# bytes and one function that hands them out. This file is also the script
# that writes that source (run by cmake -P at build time).
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${ZB_EMBED_IN}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 16 row)
  string(REGEX REPLACE "(${row})" "\\1\n" bytes "${bytes}")
  if(ZB_EMBED_AS STREQUAL "text")
    set(give "std::string_view ${ZB_EMBED_FUNCTION}() { return {reinterpret_cast<const char*>(bytes), sizeof bytes}; }")
  else()
    set(give "std::span<const std::uint8_t> ${ZB_EMBED_FUNCTION}() { return bytes; }")
  endif()
  file(WRITE "${ZB_EMBED_OUT}.tmp"
    "// Made at build time from ${ZB_EMBED_NAME}.\n"
    "#include \"${ZB_EMBED_HEADER}\"\n\n"
    "#include <cstdint>\n\n"
    "namespace zb {\n\n"
    "namespace {\n"
    "alignas(8) constexpr std::uint8_t bytes[] = {\n${bytes}\n};\n"
    "}  // namespace\n\n"
    "${give}\n\n"
    "}  // namespace zb\n")
  file(RENAME "${ZB_EMBED_OUT}.tmp" "${ZB_EMBED_OUT}")
  return()
endif()

set(ZB_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# zb_embed(<source made> <file> <header declaring the function> <function> span|text)
# The function returns std::span<const std::uint8_t> (span) or
# std::string_view (text); the header must include what that type needs.
function(zb_embed out in header function as)
  file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${in})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DZB_EMBED_IN=${in} -DZB_EMBED_OUT=${out} -DZB_EMBED_NAME=${name}
            -DZB_EMBED_HEADER=${header} -DZB_EMBED_FUNCTION=${function} -DZB_EMBED_AS=${as}
            -P ${ZB_EMBED_SCRIPT}
    DEPENDS ${in} ${ZB_EMBED_SCRIPT}
    COMMENT "Embedding ${name}"
    VERBATIM)
endfunction()
