# The install (cmake --install) and its Debian package (cpack, scripts/package): the app's layout
# under the prefix (VarnexKessa/app/InstallLayout.h), the desktop entry, which registers the
# varnex-kessa: URL handler with the desktop's database of handlers, and the app's icon.
install(TARGETS varnex-kessa RUNTIME DESTINATION bin)
install(TARGETS VarnexNativeMount VarnexJournalHost VarnexThumbnailer
  RUNTIME DESTINATION libexec/varnex-kessa)

# A build of shared libraries (the sanitizers'): they go with the programs, into a folder of the
# app's own, which each program finds from its own place.
function(kessa_shared_libraries folder result)
  set(found "")
  get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(folders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS folders)
    if(NOT subfolder MATCHES "^${PROJECT_SOURCE_DIR}/(tests|bench)(/|$)")
      kessa_shared_libraries("${subfolder}" more)
      list(APPEND found ${more})
    endif()
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()
kessa_shared_libraries("${PROJECT_SOURCE_DIR}" kessa_libraries)
if(kessa_libraries)
  install(TARGETS ${kessa_libraries} LIBRARY DESTINATION lib/varnex-kessa)
  set_target_properties(${kessa_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
  set_target_properties(varnex-kessa PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/varnex-kessa")
  set_target_properties(VarnexNativeMount VarnexJournalHost VarnexThumbnailer PROPERTIES
    INSTALL_RPATH "$ORIGIN/../../lib/varnex-kessa")
endif()
# The resources as the build made them: the fonts, the mark, the symbols, the icon and app.json.
install(DIRECTORY "${CMAKE_BINARY_DIR}/resources/" DESTINATION share/varnex-kessa
  PATTERN stamp EXCLUDE)
install(FILES "${PROJECT_SOURCE_DIR}/VarnexKessa/varnex-kessa.desktop"
  DESTINATION share/applications)
install(FILES "${PROJECT_SOURCE_DIR}/VarnexKessa/shell/resources/varnex-kessa.svg"
  DESTINATION share/icons/hicolor/scalable/apps)

# The package: /usr, named after the programs; its dependencies are the runtime packages of the
# libraries scripts/setup installs, beside the programs and plugins the app starts or loads
# (fusermount3, xdg-open, Qt's image formats) and the keyring that keeps the connection.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnex-kessa)
if(KESSA_VERSION MATCHES "^[0-9][0-9A-Za-z.+~-]*$")
  set(CPACK_PACKAGE_VERSION "${KESSA_VERSION}")
else()
  set(CPACK_PACKAGE_VERSION "0.0.0")
endif()
if(KESSA_BUILD_NUMBER)
  set(CPACK_DEBIAN_PACKAGE_RELEASE "${KESSA_BUILD_NUMBER}")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of the Varnex Kessa cloud drives")
set(CPACK_PACKAGE_DESCRIPTION
  "Signs in to a Varnex Kessa service and mounts its drives as folders any program can use.")
set(CPACK_PACKAGE_CONTACT "Varnex Kessa <kessa@varnex.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(KESSA_DEBIAN_DEPENDS
  libc6 libstdc++6 libgcc-s1 libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 libqt6dbus6
  libglx0 libopengl0 libglib2.0-0 libsecret-1-0 libsqlite3-0 libcurl4 libssl3 libicu72
  libpugixml1v5 libfuse3-3 fuse3 libpoppler-qt6-3 libavformat59 libavcodec59 libswscale6
  libavutil57 libseccomp2 libarchive13 libtracker-sparql-3.0-0 libxcb1 libxcb-keysyms1
  libfontconfig1 libfreetype6
  qt6-image-formats-plugins xdg-utils)
if(KESSA_SANITIZE)
  # A test build's programs load the sanitizers' runtimes.
  list(APPEND KESSA_DEBIAN_DEPENDS libasan8 libubsan1)
endif()
list(JOIN KESSA_DEBIAN_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnome-keyring)
# Fast enough for the test build's large programs; xz for a release.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
else()
  set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
endif()
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)
