# Writes OUTPUT, a C++ source that holds the bytes of the file INPUT as the
# array selfext::embeddedProgram. Run at build time by the selfext-make target.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR byteCount "${hexLength} / 2")
# Sixteen bytes to a line keeps the lines of the generated file short.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from the built program by embed_program.cmake; do not edit.\n"
"#include \"tools/make/embedded_program.h\"\n\n"
"namespace selfext {\n\n"
"const size_t embeddedProgramSize = ${byteCount};\n"
"const uint8_t embeddedProgram[${byteCount}] = {\n${bytes}\n};\n\n"
"}  // namespace selfext\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
