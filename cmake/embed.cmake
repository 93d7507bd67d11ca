# Writes every file under ROOT into OUT as a byte array, with the table that
# embedded_file() in src/kit/embedded.h looks paths up in.
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/*)
list(SORT files)
set(body "// Generated from forms/ at build time.\n#include \"kit/embedded.h\"\n\nnamespace {\n")
set(table "")
set(index 0)
foreach(f ${files})
  file(READ ${ROOT}/${f} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char file_${index}[] = {${bytes}0};\n")
  # The path goes into the source as one hex escape per byte, each its own
  # literal ("\x70" "\x69" ...), so no character of a file name can end the
  # string or run into the next escape.
  string(HEX "${f}" path_hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\"\\\\x\\1\"" path_literal "${path_hex}")
  string(APPEND table "    {${path_literal}, file_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "} // namespace\n\n")
string(APPEND body "const EmbeddedFileEntry embedded_file_table[] = {\n${table}    {{}, nullptr, 0}};\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
