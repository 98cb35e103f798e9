# Cross-build for 64-bit Windows with Debian's MinGW-w64 compilers:
#   scripts/windows-deps.sh        # once: the libraries, ffmpeg.exe and ffprobe.exe
#   cmake -S . -B build-windows/tool -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Headers and libraries come only from the prefix that scripts/windows-deps.sh fills, so a
# Linux header or library can never slip into the Windows build; programs (pkg-config, wine)
# are the host's.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
# The -posix compilers: the -win32 ones have no std::thread, std::async or std::future.
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# The toolchain file lies in <source>/cmake; try_compile projects read it again from another
# binary folder, so the default is taken from this file's place, not from CMAKE_SOURCE_DIR.
get_filename_component(_sequelle_default_deps "${CMAKE_CURRENT_LIST_DIR}/../build-windows/deps" ABSOLUTE)
set(SEQUELLE_WINDOWS_DEPS "${_sequelle_default_deps}" CACHE PATH
    "Prefix holding the cross-built Windows libraries (scripts/windows-deps.sh)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SEQUELLE_WINDOWS_DEPS)

# The MinGW sysroot stays searchable for its own import libraries (ws2_32, bcrypt, ...).
set(CMAKE_FIND_ROOT_PATH "${SEQUELLE_WINDOWS_DEPS}" /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's pkg-config, told to read only the prefix's .pc files. The .pc files hold absolute
# paths already, so no sysroot is put in front of them.
set(ENV{PKG_CONFIG_LIBDIR} "${SEQUELLE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Programs link libstdc++, libgcc and winpthreads statically: the tool and its tests then run
# from any folder without the MinGW runtime DLLs beside them. ffmpeg's DLLs are loaded at run
# time and are not linked.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Lets CTest and gtest_discover_tests run the test programs with wine. The script keeps Wine's
# server and services off the tests' pipes (see there); plain `wine` costs CTest 2.5 s a test.
# Wine's first start in a new WINEPREFIX takes about 20 s; WINEDEBUG=-all quiets Wine fully.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
