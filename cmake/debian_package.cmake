# The Debian package build/zelvo_<version>_<arch>.deb, made from the bundle by
# packaging/build-deb.sh (target deb): the bundle under /usr/lib/zelvo, /usr/bin/zelvo and
# /usr/bin/zelvo-ctl linking into it, the desktop files of cmake/desktop_files.cmake, the
# manual pages, the copyright file and the changelog generated here.
set(ZELVO_MAINTAINER "Zelvo maintainers <maintainers@users.noreply.c-seed-56c4f435.example>" CACHE STRING
  "The package's maintainer, Name <address>")
set(ZELVO_LICENSE_TEXT " No licence has been granted: all rights are reserved by the copyright holder." CACHE STRING
  "The licence's text for the copyright file, each line indented by one space")

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ZELVO_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)
if(NOT ZELVO_DEB_ARCH)
  return()
endif()
set(ZELVO_DEB ${CMAKE_BINARY_DIR}/zelvo_${PROJECT_VERSION}_${ZELVO_DEB_ARCH}.deb)
# The changelog's date, in the form of RFC 5322, at noon of the release day.
execute_process(COMMAND date -u -R -d "${ZELVO_RELEASE_DATE} 12:00"
  OUTPUT_VARIABLE ZELVO_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)

set(deb_files ${ZELVO_PACKAGING_DIR}/deb)
configure_file(${CMAKE_SOURCE_DIR}/packaging/zelvo.1.in ${deb_files}/zelvo.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/zelvo-ctl.1.in ${deb_files}/zelvo-ctl.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${deb_files}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${deb_files}/changelog @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/control.in ${deb_files}/control.in @ONLY)
# A packaged bundle says so: it never updates itself, and its login item starts the package's command.
file(READ ${CMAKE_BINARY_DIR}/Info.json info)
string(JSON info SET "${info}" packageManager "\"dpkg\"")
string(JSON info SET "${info}" packageCommand "\"/usr/bin/zelvo\"")
file(WRITE ${deb_files}/Info.json "${info}\n")

set(deb_inputs zelvo zelvo-ctl make_cues ${CMAKE_SOURCE_DIR}/packaging/build-deb.sh
  ${deb_files}/zelvo.1 ${deb_files}/zelvo-ctl.1 ${deb_files}/copyright ${deb_files}/changelog ${deb_files}/control.in
  ${deb_files}/Info.json ${ZELVO_PACKAGING_SHARE}/applications/${ZELVO_APP_ID}.desktop
  ${ZELVO_PACKAGING_SHARE}/metainfo/${ZELVO_APP_ID}.metainfo.xml
  ${ZELVO_PACKAGING_SHARE}/icons/hicolor/scalable/apps/${ZELVO_APP_ID}.svg)
if(ZELVO_WHISPER_SERVER)
  list(APPEND deb_inputs ${ZELVO_WHISPER_SERVER})
endif()
add_custom_command(OUTPUT ${ZELVO_DEB}
  COMMAND ${CMAKE_SOURCE_DIR}/packaging/build-deb.sh ${ZELVO_BUNDLE_DIR} ${ZELVO_PACKAGING_DIR} ${ZELVO_DEB}
  DEPENDS ${deb_inputs} bundle
  COMMENT "Packaging ${ZELVO_DEB}"
  VERBATIM)
add_custom_target(deb ALL DEPENDS ${ZELVO_DEB})
