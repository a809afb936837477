# Writes a C++ source that holds a text file as a zero-terminated character array with C
# linkage: cmake -DINPUT=<file> -DOUTPUT=<source> -DNAME=<symbol> -P embedtext.cmake.
# The array is NAME, its length without the terminator NAME_SIZE.
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n    " bytes "${bytes}")
get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new"
"// Generated at build time from ${source_name}; edit that file instead.\n"
"#include <stddef.h>\n\n"
"extern \"C\" const char ${NAME}[] = {\n    ${bytes}'\\0'};\n"
"extern \"C\" const size_t ${NAME}_SIZE = ${size};\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
