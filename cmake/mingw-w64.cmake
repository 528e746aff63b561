# Cross-builds postvane.exe for 64-bit Windows on Debian with MinGW-w64
# (packages g++-mingw-w64-x86-64-posix and mingw-w64-tools). The posix
# flavour of the compiler is the one with std::thread and friends; postvane
# needs neither, but it is the flavour Debian's GoogleTest build works with.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(POSTVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER ${POSTVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_C_COMPILER ${POSTVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${POSTVANE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${POSTVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained program: the C and C++ runtimes and winpthread are
# linked in, so postvane.exe needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine, from CTest and from GoogleTest's discovery,
# in a Wine prefix of the build's own.
find_program(POSTVANE_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(POSTVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_BINARY_DIR}/wine-prefix)
endif()
