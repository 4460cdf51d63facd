# Windows on x86-64, with Debian's MinGW-w64 cross compiler
# g++-mingw-w64-x86-64.
set(SELFEXT_WINDOWS_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/../windows-toolchain.cmake)
