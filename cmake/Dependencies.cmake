# Every library the application uses, gathered behind one interface target.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network DBus WebSockets Svg Concurrent)
find_package(Qt6Keychain REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VDEPS REQUIRED IMPORTED_TARGET
  libpulse sndfile soxr pocketsphinx espeak-ng
  x11 xtst xi openblas zlib pam)
# FFmpeg is linked only by its decoder plugin (see CMakeLists.txt), never by the core: its
# codec libraries would otherwise all load at start-up.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)

add_library(vellicor_deps INTERFACE)
target_link_libraries(vellicor_deps INTERFACE
  Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::DBus Qt6::WebSockets Qt6::Svg Qt6::Concurrent
  Qt6Keychain::Qt6Keychain PkgConfig::VDEPS pthread)
