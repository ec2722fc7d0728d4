# Whether the status window is built, and how it reaches FLTK 1.3 and X11.
#
# TALLOWMERE_WINDOW is AUTO (build it when FLTK is usable, else say so and build without it),
# ON (FLTK is required) or OFF (FLTK is never looked for). Debian's FLTK CMake package refuses
# to load unless the fluid program is installed, which this build never uses, so that package is
# not asked: the header and the library are found directly, and a small program must compile and
# link against them before the window is built.
#
# Sets TALLOWMERE_BUILD_WINDOW, and TALLOWMERE_WINDOW_LIBRARIES / TALLOWMERE_WINDOW_INCLUDE_DIRS
# when it is ON.
set(TALLOWMERE_WINDOW AUTO CACHE STRING
    "Build the FLTK status window: AUTO (when FLTK 1.3 is found), ON (required) or OFF")
set_property(CACHE TALLOWMERE_WINDOW PROPERTY STRINGS AUTO ON OFF)

set(TALLOWMERE_BUILD_WINDOW OFF)
string(TOUPPER "${TALLOWMERE_WINDOW}" _tallowmere_window_mode)
if(_tallowmere_window_mode STREQUAL "AUTO" OR TALLOWMERE_WINDOW)
  set(_tallowmere_window_missing "")
  find_path(TALLOWMERE_FLTK_INCLUDE_DIR FL/Fl.H)
  find_library(TALLOWMERE_FLTK_LIBRARY fltk)
  find_package(X11 QUIET)
  if(NOT TALLOWMERE_FLTK_INCLUDE_DIR OR NOT TALLOWMERE_FLTK_LIBRARY)
    set(_tallowmere_window_missing "FLTK 1.3 was not found (Debian package libfltk1.3-dev)")
  elseif(NOT TARGET X11::X11)
    set(_tallowmere_window_missing "X11 was not found (Debian package libx11-dev)")
  else()
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_INCLUDES ${TALLOWMERE_FLTK_INCLUDE_DIR})
    set(CMAKE_REQUIRED_LIBRARIES ${TALLOWMERE_FLTK_LIBRARY} X11::X11)
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles([[
      #include <FL/Fl.H>
      #include <FL/x.H>
      #if FL_MAJOR_VERSION != 1 || FL_MINOR_VERSION < 3
      #error the window is written for FLTK 1.3
      #endif
      int main() { return Fl::version() > 0 && fl_display == nullptr ? 0 : 1; }
    ]] TALLOWMERE_FLTK_USABLE)
    unset(CMAKE_REQUIRED_INCLUDES)
    unset(CMAKE_REQUIRED_LIBRARIES)
    unset(CMAKE_REQUIRED_QUIET)
    if(NOT TALLOWMERE_FLTK_USABLE)
      # The result is cached; a failure is forgotten so that a repaired install is seen next time.
      unset(TALLOWMERE_FLTK_USABLE CACHE)
      set(_tallowmere_window_missing
          "a program using ${TALLOWMERE_FLTK_LIBRARY} did not build (FLTK 1.3 with X11 is needed)")
    endif()
  endif()

  if(_tallowmere_window_missing STREQUAL "")
    set(TALLOWMERE_BUILD_WINDOW ON)
    set(TALLOWMERE_WINDOW_INCLUDE_DIRS ${TALLOWMERE_FLTK_INCLUDE_DIR})
    set(TALLOWMERE_WINDOW_LIBRARIES ${TALLOWMERE_FLTK_LIBRARY} X11::X11)
  elseif(_tallowmere_window_mode STREQUAL "AUTO")
    message(NOTICE "-- Status window: not built, ${_tallowmere_window_missing}; "
                   "the status goes to the console")
  else()
    message(FATAL_ERROR "Status window: TALLOWMERE_WINDOW is ON, but ${_tallowmere_window_missing}")
  endif()
endif()
