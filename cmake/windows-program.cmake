# The Windows program itself: ra2fix.exe and the library of its code that tests link against.

set(RA2FIX_CONTACT_QQ "000000000" CACHE STRING "Nine-digit QQ number shown in the title and the credit line")
if(NOT RA2FIX_CONTACT_QQ MATCHES "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$")
    message(FATAL_ERROR "RA2FIX_CONTACT_QQ must be exactly nine digits, got '${RA2FIX_CONTACT_QQ}'")
endif()
option(RA2FIX_WARNINGS_AS_ERRORS "Fail the build on any compiler warning" OFF)

# Settings every Windows target of the project shares. Windows XP is the oldest system players
# run the game on: its headers hide every later function, so a call XP lacks fails to compile
# instead of failing to load on a player's machine.
add_library(ra2fix_windows_options INTERFACE)
target_compile_definitions(ra2fix_windows_options INTERFACE
    _WIN32_WINNT=0x0501 WINVER=0x0501 NOMINMAX
    # Keeps commdlg.h out: it would turn FindText into a macro for the Find dialog.
    WIN32_LEAN_AND_MEAN
    RA2FIX_CONTACT_QQ="${RA2FIX_CONTACT_QQ}")
# Sources are UTF-8; the program speaks GBK, so every literal is stored as GBK bytes.
target_compile_options(ra2fix_windows_options INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-finput-charset=UTF-8 -fexec-charset=GBK -Wall -Wextra>
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<BOOL:${RA2FIX_WARNINGS_AS_ERRORS}>>:-Werror>)
# Everything static: the program must need no DLL that Windows does not ship. Unused functions
# and data are dropped, and no timestamp is written, so the same sources give the same bytes.
target_compile_options(ra2fix_windows_options INTERFACE -ffunction-sections -fdata-sections)
target_link_options(ra2fix_windows_options INTERFACE -static -static-libgcc -static-libstdc++
    -Wl,--gc-sections -Wl,--no-insert-timestamp)
# The size-optimised build is what players get: stripped by the linker, since a separate strip
# would stamp the current time into the header.
target_link_options(ra2fix_windows_options INTERFACE $<$<CONFIG:MinSizeRel>:-s>)
target_link_libraries(ra2fix_pure PUBLIC ra2fix_windows_options)

# The shipped program throws nothing and asks no type at run time; without them the unwinder,
# the demangler and the thread library stay out of the executable. Test programs keep both.
# Its data keeps the alignment the ABI asks for: GCC otherwise puts every array of 32 bytes or
# more, each message box text among them, on a 32-byte boundary, an average 16 bytes lost apiece.
add_library(ra2fix_slim_options INTERFACE)
target_compile_options(ra2fix_slim_options INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables> -malign-data=abi)
target_link_options(ra2fix_slim_options INTERFACE -malign-data=abi)
# 32-bit Windows promises a callee four-byte stack alignment and no more, and the program uses no
# SSE: padding every frame to sixteen bytes only made the code larger.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    target_compile_options(ra2fix_slim_options INTERFACE -mpreferred-stack-boundary=2)
endif()
# Nor does anything unwind it: the start-up code's call-frame tables, 2 KB, are dropped when the
# program is linked. Test programs, which catch what a test throws, keep theirs.
add_library(ra2fix_no_unwind_options INTERFACE)
target_link_options(ra2fix_no_unwind_options INTERFACE -Wl,-T,${CMAKE_SOURCE_DIR}/cmake/discard-unwind-tables.ld)
target_link_libraries(ra2fix_pure PRIVATE ra2fix_slim_options)

set(RA2FIX_CORE_SOURCES
    app/click.cpp
    app/dev_host_signal.cpp
    app/elevated_restart.cpp
    app/fatal_fault.cpp
    app/label.cpp
    app/lifecycle.cpp
    app/main_window.cpp
    app/memory.cpp
    app/message_waits.cpp
    app/repair_command.cpp
    app/repair_off_thread.cpp
    app/repair_texts.cpp
    app/show_message.cpp
    skin/class_name.cpp
    skin/control_skin.cpp
    skin/skin_painter.cpp
    skin/skin_palette.cpp
    skin/stillborn_window.cpp
    platform/code_page.cpp
    platform/deadline.cpp
    platform/files.cpp
    platform/process_token.cpp
    platform/system_library.cpp
    platform/wide_path.cpp
    text/executable_name.cpp
    repair/game/process_bitness.cpp
    repair/game/process_image.cpp
    repair/game/process_locator.cpp
    repair/game/process_names.cpp
    repair/game/process_target.cpp
    repair/game/process_termination.cpp
    repair/settings/file_holders.cpp
    repair/settings/file_replace.cpp
    repair/settings/prepared_replacement.cpp
    repair/settings/replacement_checks.cpp
    repair/settings/settings_backup.cpp
    repair/settings/settings_copies.cpp
    repair/settings/temporary_files.cpp
    repair/game_repair.cpp
    repair/repair_lock.cpp
)
# The program's code as a library, for the test programs to link.
add_library(ra2fix_core STATIC ${RA2FIX_CORE_SOURCES})
target_link_libraries(ra2fix_core PUBLIC ra2fix_pure ra2fix_windows_options)
target_link_libraries(ra2fix_core PRIVATE ra2fix_slim_options)

string(REPLACE "." "," RA2FIX_VERSION_COMMAS "${PROJECT_VERSION}.0")
set(RA2FIX_ICON_PATH "${CMAKE_SOURCE_DIR}/app/ra2fix.ico")
configure_file(app/ra2fix.rc.in ${CMAKE_BINARY_DIR}/generated/ra2fix.rc @ONLY)
set(RA2FIX_RESOURCES ${CMAKE_BINARY_DIR}/generated/ra2fix.rc CACHE INTERNAL "")
# The resource compiler reports no dependencies: without this a new icon would not reach the program.
set_source_files_properties(${RA2FIX_RESOURCES} PROPERTIES OBJECT_DEPENDS ${RA2FIX_ICON_PATH})
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -I${CMAKE_SOURCE_DIR} -c 65001")
enable_language(RC)

# The release compiles the same sources itself, optimised across files as one program: what the
# compiler cannot inline or share across files otherwise costs several kilobytes of the 72 KiB
# the release may weigh. The test programs link the library, built without, as MinGW cannot link
# code optimised that way with code that is not.
get_target_property(RA2FIX_PURE_SOURCES ra2fix_pure SOURCES)
add_executable(ra2fix WIN32 app/main.cpp app/process_entry.cpp app/no_exceptions.cpp ${RA2FIX_CORE_SOURCES}
               ${RA2FIX_PURE_SOURCES} ${RA2FIX_RESOURCES})
target_include_directories(ra2fix PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(ra2fix PRIVATE ra2fix_windows_options ra2fix_slim_options ra2fix_no_unwind_options)
set_target_properties(ra2fix PROPERTIES INTERPROCEDURAL_OPTIMIZATION_MINSIZEREL ON)
# The program starts at its own entry point (app/process_entry.cpp), without MinGW's start-up code.
# The compiler driver names the system libraries it needs; naming them a second time, as CMake
# does for every program, makes the linker crash when the start-up code is left out. This
# folder's programs link without CMake's list, the test programs' folders with it.
target_link_options(ra2fix PRIVATE -nostartfiles)
set(RA2FIX_WINDOWS_LIBRARIES "${CMAKE_CXX_STANDARD_LIBRARIES}")
set(CMAKE_CXX_STANDARD_LIBRARIES "")
# One partition: GCC 12's whole-program optimisation of this code in several stops with an internal
# error (binds_to_current_def_p), and one is as small.
target_link_options(ra2fix PRIVATE -flto-partition=one)

# The least a window program built the same way can weigh: printed beside the release's size.
add_executable(bare_window WIN32 bench/platform_floor.cpp)
target_link_libraries(bare_window PRIVATE ra2fix_windows_options ra2fix_slim_options ra2fix_no_unwind_options)
