# x86-64 Linux, with the triplet-named compiler of Debian's g++ on an x86-64
# machine (g++-x86-64-linux-gnu on another). scripts/build-targets builds
# this target like every other; a plain build on an x86-64 machine needs no
# toolchain file and gives the same program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER x86_64-linux-gnu-g++)
set(SELFEXT_TARGET linux-x86_64)
