# Windows on 32-bit x86 (which 64-bit Windows runs through WoW64 and Windows
# for ARM emulates), with Debian's MinGW-w64 cross compiler
# g++-mingw-w64-i686.
set(SELFEXT_WINDOWS_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/../windows-toolchain.cmake)
