# Windows on 32-bit x86, with Debian's MinGW-w64 cross compiler
# g++-mingw-w64-i686 (scripts/install-deps --targets). Only the program is
# built: the tools and the tests are POSIX programs. Its end-to-end cases
# run under wine (scripts/test-windows-dos).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(SELFEXT_TARGET windows-i686)
set(SELFEXT_PLATFORM windows)
