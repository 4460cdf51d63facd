# Windows on x86-64, with Debian's MinGW-w64 cross compiler
# g++-mingw-w64-x86-64 (scripts/install-deps --targets). Only the program is
# built: the tools and the tests are POSIX programs. Its end-to-end cases
# run under wine (scripts/test-windows-dos).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(SELFEXT_TARGET windows-x86_64)
set(SELFEXT_PLATFORM windows)
