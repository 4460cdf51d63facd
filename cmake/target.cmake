# Which system the program is built for.
#
# A toolchain file under cmake/toolchains/ names the target (SELFEXT_TARGET)
# and, for a system that is not POSIX, its platform layer (SELFEXT_PLATFORM,
# a folder under platform/ and a file under cmake/platforms/ that says how
# the program is linked). A build without a toolchain file is for the build
# machine, and its target is worked out from the compiler's system.
#
# The names below are the ones selfext-make --target takes; a program built
# for one of them by scripts/build-targets lands in build/stubs/NAME/.
set(SELFEXT_TARGETS linux-x86_64 linux-i386 linux-aarch64 windows-x86_64 windows-i686 dos)

if(NOT SELFEXT_TARGET)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SIZEOF_VOID_P EQUAL 8
     AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
    set(SELFEXT_TARGET linux-x86_64)
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86_64|amd64|AMD64)$")
    set(SELFEXT_TARGET linux-i386)
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(SELFEXT_TARGET linux-aarch64)
  else()
    # Another POSIX system: its own name, outside the list of targets, so
    # that selfext-make still joins the program it was built with.
    string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" SELFEXT_TARGET)
  endif()
endif()
if(NOT SELFEXT_TARGET IN_LIST SELFEXT_TARGETS)
  list(APPEND SELFEXT_TARGETS ${SELFEXT_TARGET})
endif()
if(NOT SELFEXT_PLATFORM)
  set(SELFEXT_PLATFORM posix)
endif()
message(STATUS "selfext: the program is built for ${SELFEXT_TARGET} (platform layer ${SELFEXT_PLATFORM})")

# 32-bit glibc keeps time_t and off_t at 32 bits unless asked for 64: mktime
# then fails for every archive date past January 2038 and the file keeps the
# time of its extraction. The same for everything built here, the tests
# and tools included, so that every translation unit sees the same records.
if(SELFEXT_PLATFORM STREQUAL "posix" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
endif()
