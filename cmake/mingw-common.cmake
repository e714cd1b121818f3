# What both mingw-w64 toolchains share. The compiler of the posix thread model is
# taken, so that the tests' threads have std::thread; the programs use no thread.
# Everything is linked statically: each .exe needs no DLL beside the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${UPLOADCREDIT_MINGW_TRIPLET})

find_program(CMAKE_C_COMPILER NAMES ${UPLOADCREDIT_MINGW_TRIPLET}-gcc-posix ${UPLOADCREDIT_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${UPLOADCREDIT_MINGW_TRIPLET}-g++-posix ${UPLOADCREDIT_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${UPLOADCREDIT_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${UPLOADCREDIT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
