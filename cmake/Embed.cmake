# Embeds files (fonts, images) into the binary as byte arrays, generated at build time.
#
#   ztna_embed(<out_var> NAMESPACE <ns> FILES <symbol>=<path> ...)
#
# adds one generated .cpp per file to <out_var>; each defines, in namespace <ns>,
#   extern const unsigned char <symbol>[];  extern const std::size_t <symbol>_size;
# A generated file (another custom command's output) works as input too.
#
# Run as a script (cmake -DINPUT= -DOUTPUT= -DSYMBOL= -DNAMESPACE= -P Embed.cmake) it writes
# one such .cpp.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" _hex HEX)
  string(LENGTH "${_hex}" _hex_len)
  math(EXPR _size "${_hex_len} / 2")
  # 0xAB, per byte, a line break every 24 bytes so the compiler's lines stay short.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REPEAT "0x..," 24 _row)  # CMake regexes have no {n} counts
  string(REGEX REPLACE "(${_row})" "\\1\n" _bytes "${_bytes}")
  if(_size EQUAL 0)
    set(_bytes "0")
  endif()
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${INPUT}; do not edit.\n"
    "#include <cstddef>\n"
    "namespace ${NAMESPACE} {\n"
    "extern const unsigned char ${SYMBOL}[];\n"
    "extern const std::size_t ${SYMBOL}_size;\n"
    "alignas(16) const unsigned char ${SYMBOL}[] = {\n${_bytes}\n};\n"
    "const std::size_t ${SYMBOL}_size = ${_size};\n"
    "}  // namespace ${NAMESPACE}\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

set(ZTNA_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(ztna_embed out_var)
  cmake_parse_arguments(E "" "NAMESPACE" "FILES" ${ARGN})
  set(_sources)
  foreach(entry IN LISTS E_FILES)
    string(FIND "${entry}" "=" _eq)
    string(SUBSTRING "${entry}" 0 ${_eq} _symbol)
    math(EXPR _start "${_eq} + 1")
    string(SUBSTRING "${entry}" ${_start} -1 _path)
    set(_out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${_symbol}.cpp)
    add_custom_command(
      OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${_path} -DOUTPUT=${_out} -DSYMBOL=${_symbol}
              -DNAMESPACE=${E_NAMESPACE} -P ${ZTNA_EMBED_SCRIPT}
      DEPENDS ${_path} ${ZTNA_EMBED_SCRIPT}
      COMMENT "Embedding ${_symbol}"
      VERBATIM)
    list(APPEND _sources ${_out})
  endforeach()
  set(${out_var} ${_sources} PARENT_SCOPE)
endfunction()
