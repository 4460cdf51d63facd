# What the Windows toolchain files share: Debian's MinGW-w64 cross compiler
# for SELFEXT_WINDOWS_PROCESSOR (x86_64 or i686), whose tools are named
# after its triple (scripts/install-deps --targets). Only the program is
# built: the tools and the tests are POSIX programs. Its end-to-end cases
# run under wine (scripts/test-windows-dos).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${SELFEXT_WINDOWS_PROCESSOR})
set(SELFEXT_WINDOWS_TRIPLE ${SELFEXT_WINDOWS_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${SELFEXT_WINDOWS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SELFEXT_WINDOWS_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${SELFEXT_WINDOWS_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${SELFEXT_WINDOWS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(SELFEXT_TARGET windows-${SELFEXT_WINDOWS_PROCESSOR})
set(SELFEXT_PLATFORM windows)
