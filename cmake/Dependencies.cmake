# Every library the application uses, gathered behind one interface target.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network DBus WebSockets Svg Concurrent)
find_package(Qt6Keychain REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VDEPS REQUIRED IMPORTED_TARGET
  libpulse sndfile soxr x11 xtst xi zlib pam icu-uc)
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
