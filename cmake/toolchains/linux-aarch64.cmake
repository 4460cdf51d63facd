# aarch64 Linux, with Debian's cross compiler g++-aarch64-linux-gnu
# (scripts/install-deps --targets). On another machine its programs run
# under qemu-user: ctest starts every test through the emulator, with the
# cross C library's directory as the loader's prefix, so that the suite
# runs whether or not binfmt_misc is registered for aarch64 here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(SELFEXT_TARGET linux-aarch64)
if(NOT CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  find_program(SELFEXT_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
  if(SELFEXT_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${SELFEXT_QEMU_AARCH64};-L;/usr/aarch64-linux-gnu")
  endif()
endif()
