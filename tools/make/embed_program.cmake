# Writes OUTPUT, a C++ source that holds the table selfext::embeddedPrograms:
# for every target of PROGRAMS ("NAME=PATH|NAME=|..."), the bytes of the
# program file at PATH, or none where PATH is empty (a target not built).
# OWN_TARGET names the target of the build that runs this. Run at build
# time by the selfext-make target.
string(REPLACE "|" ";" programs "${PROGRAMS}")
set(arrays "")
set(entries "")
set(count 0)
foreach(program IN LISTS programs)
  string(FIND "${program}" "=" equals)
  string(SUBSTRING "${program}" 0 ${equals} target)
  math(EXPR pathStart "${equals} + 1")
  string(SUBSTRING "${program}" ${pathStart} -1 path)
  if(path STREQUAL "")
    string(APPEND entries "    {\"${target}\", nullptr, 0},\n")
  else()
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR byteCount "${hexLength} / 2")
    # Sixteen bytes to a line keeps the lines of the generated file short.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
    string(APPEND arrays "// ${path}\nconst uint8_t program${count}[${byteCount}] = {\n${bytes}\n};\n\n")
    string(APPEND entries "    {\"${target}\", program${count}, ${byteCount}},\n")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated from the built programs by embed_program.cmake; do not edit.\n"
"#include \"tools/make/embedded_program.h\"\n\n"
"namespace selfext {\n\n"
"namespace {\n\n${arrays}}  // namespace\n\n"
"const EmbeddedProgram embeddedPrograms[] = {\n${entries}};\n"
"const size_t embeddedProgramCount = ${count};\n"
"const char embeddedOwnTarget[] = \"${OWN_TARGET}\";\n\n"
"}  // namespace selfext\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
