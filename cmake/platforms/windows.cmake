# How the program file is linked for Windows. Included by the top
# CMakeLists.txt once the `selfext` target exists.
#
# No C runtime start-up: the entry point in platform/windows/entry.cpp goes
# straight to main. The program imports from kernel32.dll, and from
# msvcrt.dll only what gcc may call for a copy (memcpy); libgcc gives the
# stack probe that a frame holding a decoder's tables needs.
set_target_properties(selfext PROPERTIES LINKER_LANGUAGE C)
# 32-bit Windows prefixes C names with an underscore; the linker's -e takes
# the symbol as it stands in the object file.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(SELFEXT_WINDOWS_ENTRY _windowsEntry)
else()
  set(SELFEXT_WINDOWS_ENTRY windowsEntry)
endif()
target_link_options(selfext PRIVATE -nostartfiles -nodefaultlibs -Wl,-e,${SELFEXT_WINDOWS_ENTRY} -mconsole
    -Wl,--gc-sections -s -Wl,--no-insert-timestamp)
target_link_libraries(selfext PRIVATE kernel32 msvcrt gcc)
# MinGW's gcc puts every zero-filled variable of -fdata-sections into a data
# section of its own that the file carries, 64 KB of zeros for the path
# buffer alone; in .bss they take no room in the file.
target_compile_options(selfext_core PRIVATE -fno-data-sections)
target_compile_options(selfext PRIVATE -fno-data-sections)
