# Every library the application uses, gathered behind one interface target.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network DBus WebSockets Svg Concurrent)
find_package(Qt6Keychain REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VDEPS REQUIRED IMPORTED_TARGET
  libpulse sndfile soxr pocketsphinx espeak-ng
  libavformat libavcodec libavutil libswresample
  x11 xtst xi openblas zlib)

add_library(vellicor_deps INTERFACE)
target_link_libraries(vellicor_deps INTERFACE
  Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::DBus Qt6::WebSockets Qt6::Svg Qt6::Concurrent
  Qt6Keychain::Qt6Keychain PkgConfig::VDEPS pthread)
