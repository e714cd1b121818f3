# DOS programs for 386 real mode, made with clang 16 on Linux:
#   cmake -S . -B build-dos -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/dos-i386.cmake
#
# clang compiles for 16-bit real mode (-m16: 386 instructions with 16-bit
# segments), freestanding: the programs bring their own start and the few
# routines the compiler calls (common/dos/dos16/), and every service is an INT 21h
# call. The C++ headers are those of the 32-bit x86 target (g++-multilib); nothing
# of a C or C++ library is linked. Each program is linked by ld into an ELF file
# (its symbols, for finding a stop's location) and copied out as a .COM file
# (cmake/dos-com.ld, cmake/dos-programs.cmake).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(UPLOADCREDIT_DOS16 ON)

find_program(CMAKE_CXX_COMPILER NAMES clang++-16 REQUIRED)
set(CMAKE_CXX_COMPILER_TARGET i386-pc-linux-gnu)
find_program(CMAKE_OBJCOPY NAMES objcopy REQUIRED)

# -m16 after the target: 386 code for 16-bit segments. No exceptions, run-time type
# information, unwind tables or thread-safe statics: nothing in DOS would use them.
# The scan tables are those of 4 KiB read-ahead blocks, and only the portable
# kernels are built. A stop's location is the code address after its check, the
# return address of its call: so no call is made a jump (-fno-optimize-sibling-calls),
# which would leave the check the return address of its caller's caller.
#
# Every build type is made as small as clang makes code (-Oz), with the first three
# arguments of every call in registers (-mregparm=3; all the code is compiled here,
# with the compiler's routines in common/dos/dos16/dos16_support.cpp): 386 code in
# 16-bit segments carries a prefix on most instructions, and -Os alone no longer
# fits dlcredit's code in its 64 KiB segment, nor the program in a .COM file.
set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -mregparm=3 -ffreestanding -fno-exceptions -fno-rtti \
-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics -fno-pic -fno-stack-protector \
-ffunction-sections -fdata-sections -fno-optimize-sibling-calls \
-DUPLOADCREDIT_SCAN_PORTABLE_ONLY -DUPLOADCREDIT_SCAN_BLOCK_BYTES=4096 -DUPLOADCREDIT_SMALL_DATA -DUPLOADCREDIT_STOP_AT_CODE_ADDRESS")
# (Set as the cache's flags: CMake would add its own -O after the _INIT ones.)
foreach(type MINSIZEREL RELEASE RELWITHDEBINFO DEBUG)
  set(CMAKE_CXX_FLAGS_${type} "-Oz -g -DNDEBUG" CACHE STRING "The DOS programs' flags of this build type")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -static -fuse-ld=bfd -Wl,-m,elf_i386 -Wl,--gc-sections \
-Wl,-T,${CMAKE_CURRENT_LIST_DIR}/dos-com.ld -Wl,--no-warn-rwx-segments -Wl,--no-check-sections -Wl,--build-id=none")

# Compile checks make a static library: there is nothing to link a test program with.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
