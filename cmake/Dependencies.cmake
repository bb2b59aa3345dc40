# Every library the project links; scripts/setup installs them.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
pkg_check_modules(SQLite3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(Curl REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
# The launcher's global hot key: an X key grab.
pkg_check_modules(XcbKeys REQUIRED IMPORTED_TARGET xcb xcb-keysyms)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(pugixml REQUIRED)
pkg_check_modules(HttpLib REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(Fuse3 REQUIRED IMPORTED_TARGET fuse3)
# Release archives of the updater (VarnexKessa/app/updates).
pkg_check_modules(LibArchive REQUIRED IMPORTED_TARGET libarchive)

# The app's first window: the keyring, Qt 6 Widgets and Svg (issue 43's shell).
pkg_check_modules(Libsecret REQUIRED IMPORTED_TARGET libsecret-1)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Svg DBus)
# The browser views' tests drive their widgets with QTest.
find_package(Qt6 6.4 REQUIRED COMPONENTS Test)

# Thumbnails (VarnexKessa/previews and VarnexThumbnailer): Qt's image readers, poppler's
# PDF pages, libseccomp for the decoding helper's filter and fontconfig for the fonts it keeps.
find_package(Qt6 REQUIRED COMPONENTS Core Gui)
pkg_check_modules(PopplerQt6 REQUIRED IMPORTED_TARGET poppler-qt6)
pkg_check_modules(Seccomp REQUIRED IMPORTED_TARGET libseccomp)
pkg_check_modules(Fontconfig REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(FFmpeg REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)

# Local search: the desktop's search index (Tracker 3) where it runs.
pkg_check_modules(TrackerSparql REQUIRED IMPORTED_TARGET tracker-sparql-3.0)
