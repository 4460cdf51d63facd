# MS-DOS, with Debian's i686 cross compiler g++-i686-linux-gnu
# (scripts/install-deps --targets) writing 32-bit code for real mode (-m16),
# a start-up file and a linker script that writes the MZ header
# (cmake/platforms/dos.cmake). Only the program is built; its end-to-end
# cases run in DOSBox (scripts/test-windows-dos).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_ASM_COMPILER i686-linux-gnu-gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(SELFEXT_TARGET dos)
set(SELFEXT_PLATFORM dos)
