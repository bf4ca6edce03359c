# Every library the application uses, gathered behind one interface target.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network DBus WebSockets Svg Concurrent)
find_package(Qt6Keychain REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VDEPS REQUIRED IMPORTED_TARGET
  libpulse sndfile soxr x11 xcb xtst xi zlib pam icu-uc wayland-client xkbcommon)
# libdbus, under Qt's D-Bus, for a setting Qt does not offer (DBusReadingLimit).
pkg_check_modules(LIBDBUS REQUIRED dbus-1)
# GLib's key files, to read the portal backends' .portal files as the portal itself reads them
# (Qt's event loop loads GLib anyway).
pkg_check_modules(GLIB REQUIRED glib-2.0)
# Libraries that the core never links: each is loaded on first use, by its plugin (see
# CMakeLists.txt) or, for OpenBLAS, by the Whisper engine itself, so that none of them (nor
# the libraries and threads they bring) weighs on every start-up. FFmpeg's codec libraries,
# QtKeychain's libsecret and GIO, PocketSphinx's BLAS and espeak-ng's data are all large.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
pkg_check_modules(POCKETSPHINX REQUIRED IMPORTED_TARGET pocketsphinx)
pkg_check_modules(ESPEAK REQUIRED IMPORTED_TARGET espeak-ng)
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
# pocketsphinx.pc names an include folder Debian does not ship; CMake refuses a target
# that links a missing folder.
get_target_property(pocketsphinx_includes PkgConfig::POCKETSPHINX INTERFACE_INCLUDE_DIRECTORIES)
set(existing_includes "")
foreach(folder ${pocketsphinx_includes})
  if(EXISTS ${folder})
    list(APPEND existing_includes ${folder})
  endif()
endforeach()
set_target_properties(PkgConfig::POCKETSPHINX PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${existing_includes}")

add_library(vellicor_deps INTERFACE)
target_link_libraries(vellicor_deps INTERFACE
  Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::DBus Qt6::WebSockets Qt6::Svg Qt6::Concurrent
  PkgConfig::VDEPS pthread)
# The Whisper engine's BLAS calls are compiled against OpenBLAS's header and resolved at run time.
# A library's header, like those of the imported targets: its warnings are not ours.
target_include_directories(vellicor_deps SYSTEM INTERFACE ${OPENBLAS_INCLUDE_DIRS})

# Wayland protocols the compositor offers beyond the core one, turned into client code by
# wayland-scanner. Their definitions live in src/platform/linux/protocols: Debian 12's
# wayland-protocols package does not ship them.
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT WAYLAND_SCANNER)
  find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
endif()
set(VELLICOR_WAYLAND_PROTOCOL_DIR ${CMAKE_BINARY_DIR}/wayland-protocols)
file(MAKE_DIRECTORY ${VELLICOR_WAYLAND_PROTOCOL_DIR})
set(VELLICOR_WAYLAND_PROTOCOL_SOURCES "")
file(GLOB VELLICOR_WAYLAND_PROTOCOLS ${CMAKE_SOURCE_DIR}/src/platform/linux/protocols/*.xml)
foreach(xml ${VELLICOR_WAYLAND_PROTOCOLS})
  get_filename_component(name ${xml} NAME_WE)
  set(header ${VELLICOR_WAYLAND_PROTOCOL_DIR}/${name}-client-protocol.h)
  set(code ${VELLICOR_WAYLAND_PROTOCOL_DIR}/${name}-protocol.c)
  add_custom_command(OUTPUT ${header} COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header} DEPENDS ${xml})
  add_custom_command(OUTPUT ${code} COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code} DEPENDS ${xml})
  list(APPEND VELLICOR_WAYLAND_PROTOCOL_SOURCES ${header} ${code})
endforeach()
